#include <cstdlib>

#include "../pauza.hpp"

// cmd's PAUSE shows its prompt and waits for a key; its outcome does not change the run.
void pauza() { [[maybe_unused]] const int wynik = std::system("PAUSE"); }
