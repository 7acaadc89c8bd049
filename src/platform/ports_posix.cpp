// Linux: the kernel's socket tables in /proc/net name the listening sockets by inode, and each
// process's descriptors in /proc/<pid>/fd link to "socket:[<inode>]".

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/ports.hpp"

namespace tavrik::platform {

namespace {

constexpr const char* kListenState = "0A";

// The inodes of the listening sockets in one /proc/net table whose local address is one of
// `addresses` (as the table writes them) on `port`.
void listeningInodes(const char* table, int port, std::initializer_list<const char*> addresses,
                     std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port & 0xFFFF);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    if (state != kListenState) continue;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || local.substr(colon + 1) != portHex) continue;
    const std::string address = local.substr(0, colon);
    if (std::any_of(addresses.begin(), addresses.end(),
                    [&](const char* a) { return address == a; }))
      inodes.insert(inode);
  }
}

bool isNumber(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

PortListeners loopbackListeners(int port) {
  std::set<std::string> inodes;
  // 127.0.0.1 and 0.0.0.0 as the kernel prints them (the bytes in memory order).
  listeningInodes("/proc/net/tcp", port, {"0100007F", "00000000"}, inodes);
  listeningInodes("/proc/net/tcp6", port,
                  {"00000000000000000000000000000000", "0000000000000000FFFF00000100007F"}, inodes);
  PortListeners out;
  out.listening = !inodes.empty();
  if (inodes.empty()) return out;
  std::set<std::string> links;
  for (const auto& inode : inodes) links.insert("socket:[" + inode + "]");
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    if (!isNumber(e->d_name)) continue;
    const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;  // gone, or not ours to read
    bool holds = false;
    while (dirent* f = ::readdir(fds)) {
      if (!isNumber(f->d_name)) continue;
      char target[64];
      const std::string link = fdDir + "/" + f->d_name;
      ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (links.count(target)) {
        holds = true;
        break;
      }
    }
    ::closedir(fds);
    if (holds) out.pids.push_back(std::atoi(e->d_name));
  }
  ::closedir(proc);
  std::sort(out.pids.begin(), out.pids.end());
  return out;
}

}  // namespace tavrik::platform
