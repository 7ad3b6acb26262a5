// Runs a command on a terminal whose settings cannot be changed: every ioctl that
// sets them, in each form a C library may use, fails with EIO. The command keeps this
// process, so that it is the job a shell started. Usage: fail_tcsetattr COMMAND [ARG...]
//
// The kernel's own headers give the requests, as the kernel numbers them: the C
// library's <termios.h> declares a struct termios of its own on some CPUs.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

#ifdef TCSETS2
const unsigned kSettingRequests[] = {TCSETS, TCSETSW, TCSETSF, TCSETS2, TCSETSW2, TCSETSF2};
#else
const unsigned kSettingRequests[] = {TCSETS, TCSETSW, TCSETSF};
#endif

// The request is the low 32 bits of the second argument, which a load of 32 bits
// finds at the argument's end on a big-endian CPU.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr unsigned kLowHalf = 4;
#else
constexpr unsigned kLowHalf = 0;
#endif

sock_filter statement(unsigned short code, unsigned k) { return {code, 0, 0, k}; }
sock_filter jumpIfEqual(unsigned k, std::size_t ifEqual, std::size_t otherwise) {
  return {BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned char>(ifEqual),
          static_cast<unsigned char>(otherwise), k};
}

// lampka makes only its own ABI's system calls, so the filter needs no check of the
// architecture, and holds on every CPU.
std::vector<sock_filter> filter() {
  const std::size_t n = std::size(kSettingRequests);
  std::vector<sock_filter> program = {
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      jumpIfEqual(SYS_ioctl, 0, n + 1),
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]) + kLowHalf),
  };
  for (std::size_t i = 0; i < n; ++i) program.push_back(jumpIfEqual(kSettingRequests[i], n - i, 0));
  program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO));
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: fail_tcsetattr COMMAND [ARG...]\n", stderr);
    return 2;
  }
  std::vector<sock_filter> program = filter();
  sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0) {
    std::perror("fail_tcsetattr: seccomp");
    return 126;
  }
  execv(argv[1], argv + 1);
  std::perror("fail_tcsetattr: exec");
  return 127;
}
