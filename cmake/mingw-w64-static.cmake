# Read at project() time of a mingw-w64 build: only static libraries are found.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(PKG_CONFIG_ARGN --static)
# What the static libraries of the dependencies need from the system, at the end of every link
# line: sockets (OpenSSL, curl, cpp-httplib), certificates and random numbers (OpenSSL, curl),
# process queries.
string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -lws2_32 -lcrypt32 -lbcrypt -lpsapi -lshell32")
