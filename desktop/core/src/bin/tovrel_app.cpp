#include "app/entry.hpp"

// GnuTLS is loaded only as a dependency of libcurl's RTMP and LDAP libraries, which this program
// never uses (its transfers speak HTTP and HTTPS through OpenSSL). The library asks this function
// at load whether to start itself; its users here start it explicitly, so it stays unstarted and
// its tables untouched.
extern "C" int _gnutls_global_init_skip() { return 1; }

int main(int argc, char** argv) { return tvl::app::process_entry(argc, argv); }
