// Runs a command on a terminal whose settings cannot be changed: every TCSETS ioctl,
// which tcsetattr(TCSANOW) makes, fails with EIO. The command keeps this process, so
// that it is the job a shell started. Usage: fail_tcsetattr COMMAND [ARG...]
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "Name this architecture's AUDIT_ARCH"
#endif

constexpr sock_filter statement(unsigned short code, unsigned k) { return {code, 0, 0, k}; }
constexpr sock_filter jumpIfEqual(unsigned k, unsigned char ifEqual, unsigned char otherwise) {
  return {BPF_JMP | BPF_JEQ | BPF_K, ifEqual, otherwise, k};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: fail_tcsetattr COMMAND [ARG...]\n", stderr);
    return 2;
  }
  // Loads take 32 bits: the request is the low half of the second argument.
  sock_filter filter[] = {
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      jumpIfEqual(kArch, 1, 0),
      statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      jumpIfEqual(SYS_ioctl, 0, 3),
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      jumpIfEqual(TCSETS, 0, 1),
      statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{sizeof filter / sizeof filter[0], filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("fail_tcsetattr: seccomp");
    return 126;
  }
  execv(argv[1], argv + 1);
  std::perror("fail_tcsetattr: exec");
  return 127;
}
