// Windows: the IP helper's table of listening TCP endpoints names each one's owning process.

// The order matters: the IP helper's header needs the socket headers before it.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <iphlpapi.h>

#include <algorithm>
#include <vector>

#include "platform/ports.hpp"

namespace tavrik::platform {

namespace {

// The rows of one address family's table of listeners, or nothing when it cannot be read.
std::vector<char> listenerTable(ULONG family) {
  std::vector<char> buf;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD rc = GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, family,
                                   TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR) return buf;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return {};
    buf.resize(size);
  }
  return {};
}

}  // namespace

PortListeners loopbackListeners(int port) {
  PortListeners out;
  const u_short wanted = htons(static_cast<u_short>(port));
  if (auto buf = listenerTable(AF_INET); !buf.empty()) {
    auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      if (static_cast<u_short>(row.dwLocalPort) != wanted) continue;
      if (row.dwLocalAddr != htonl(INADDR_LOOPBACK) && row.dwLocalAddr != htonl(INADDR_ANY))
        continue;
      out.listening = true;
      out.pids.push_back(static_cast<int>(row.dwOwningPid));
    }
  }
  if (auto buf = listenerTable(AF_INET6); !buf.empty()) {
    auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buf.data());
    static const UCHAR kAny[16] = {};
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
      if (static_cast<u_short>(row.dwLocalPort) != wanted) continue;
      if (!std::equal(row.ucLocalAddr, row.ucLocalAddr + 16, kAny)) continue;
      out.listening = true;
      out.pids.push_back(static_cast<int>(row.dwOwningPid));
    }
  }
  std::sort(out.pids.begin(), out.pids.end());
  out.pids.erase(std::unique(out.pids.begin(), out.pids.end()), out.pids.end());
  return out;
}

}  // namespace tavrik::platform
