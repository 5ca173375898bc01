// Windows side of the seam: this host, its name, addresses and adapters,
// and the system's announcements of their changes.
#include "platform/host.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

bool HostName(char* out, uint32_t size) {
  if (size == 0 || gethostname(out, static_cast<int>(size)) != 0) return false;
  out[size - 1] = '\0';
  return true;
}

int HostAddresses(uint32_t* out, int max) {
  char name[256];
  if (max <= 0 || !HostName(name, sizeof name)) return 0;
  const hostent* host = gethostbyname(name);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4) return 0;
  int count = 0;
  for (char** entry = host->h_addr_list; *entry != nullptr && count < max; ++entry)
    CopyMemory(&out[count++], *entry, 4);
  return count;
}

namespace {

// A friendly name in the program's 8-bit code page, as an ini file holds it.
std::string NarrowText(const wchar_t* text) {
  if (text == nullptr) return std::string();
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &narrow[0], size, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(size - 1));
  return narrow;
}

uint32_t MaskOfLength(unsigned length) {
  const uint32_t host = length == 0 ? 0 : length >= 32 ? 0xFFFFFFFFu : ~0u << (32 - length);
  return htonl(host);
}

// The adapters' list, asked again with the size the system wants while it
// grows between two calls.
std::vector<char> AdapterList() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                      GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<char> room;
  for (int attempt = 0; attempt < 4; ++attempt) {
    room.assign(size, 0);
    const ULONG result = GetAdaptersAddresses(
        AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(room.data()), &size);
    if (result == ERROR_SUCCESS) return room;
    if (result != ERROR_BUFFER_OVERFLOW) break;
  }
  return std::vector<char>();
}

}  // namespace

std::vector<HostInterface> HostInterfaces() {
  std::vector<HostInterface> interfaces;
  std::vector<char> room = AdapterList();
  if (room.empty()) return interfaces;
  for (const IP_ADAPTER_ADDRESSES* adapter =
           reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(room.data());
       adapter != nullptr; adapter = adapter->Next) {
    HostInterface adapterEntry{static_cast<int>(adapter->IfIndex), {}, {}};
    adapterEntry.names.push_back(NarrowText(adapter->FriendlyName));
    adapterEntry.names.push_back(adapter->AdapterName != nullptr ? adapter->AdapterName : "");
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
         unicast != nullptr; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      adapterEntry.addresses.push_back(
          {reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr,
           MaskOfLength(unicast->OnLinkPrefixLength)});
    }
    interfaces.push_back(adapterEntry);
  }
  return interfaces;
}

namespace {

// Hears the system's announcements of a changed address, and moves every
// second all the same: Wine sets the watch but never fires it, and a
// service started before its network card has an address must see the
// address come.
class HostWatch {
 public:
  HostWatch() { overlapped_.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr); }

  uint64_t Stamp() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!watching_) Watch();
    if (watching_ && WaitForSingleObject(overlapped_.hEvent, 0) == WAIT_OBJECT_0) {
      ++announced_;
      watching_ = false;  // a watch that fired has to be set again
    }
    return announced_ + GetTickCount() / 1000;
  }

 private:
  void Watch() {
    HANDLE handle = nullptr;
    watching_ = overlapped_.hEvent != nullptr &&
                NotifyAddrChange(&handle, &overlapped_) == ERROR_IO_PENDING;
  }

  std::mutex mutex_;
  uint64_t announced_ = 0;
  bool watching_ = false;
  OVERLAPPED overlapped_ = {};
};

}  // namespace

uint64_t HostStamp() {
  static HostWatch watch;
  return watch.Stamp();
}

// The stores' and files' changes are not heard here: every look may find
// one (the look rounds are paced by kLookPeriodMs instead).
uint64_t ChangeCount() {
  static std::atomic<uint64_t> count{0};
  return ++count;
}
