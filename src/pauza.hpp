#ifndef PAUZA_HPP
#define PAUZA_HPP

// Waits for a key at the end of the run, as the host's own pause does. Defined once
// for each platform, so that callers need no platform code.
void pauza();

#endif
