// The one epoll descriptor that holds the descriptors which announce
// changes; see announcements.h.
#include "platform/linux/announcements.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/host.h"

namespace {

constexpr int kMostSources = 4;

// What no announcement tells of (a folder above a file's own renamed or
// mounted over) is looked at after this long all the same.
constexpr uint32_t kQuietMs = 1000;

struct Announcements {
  int poll = epoll_create1(EPOLL_CLOEXEC);
  std::function<void()> drains[kMostSources];
  std::atomic<int> sources{0};
  std::atomic<bool> deaf{false};
  std::atomic<uint64_t> count{1};
  std::atomic<uint32_t> movedAt{0};

  void Move() {
    count.fetch_add(1);
    movedAt.store(TickCount());
  }
};

Announcements& Heard() {
  static Announcements announcements;
  return announcements;
}

}  // namespace

void HearDescriptor(int descriptor, uint32_t epollEvents, std::function<void()> drain) {
  Announcements& heard = Heard();
  const int slot = heard.sources.fetch_add(1);
  if (heard.poll < 0 || slot >= kMostSources) {
    CannotHear();
    return;
  }
  heard.drains[slot] = std::move(drain);
  struct epoll_event wanted = {};
  wanted.events = epollEvents;
  wanted.data.u32 = static_cast<uint32_t>(slot);
  if (epoll_ctl(heard.poll, EPOLL_CTL_ADD, descriptor, &wanted) != 0) CannotHear();
}

void AnnouncementHeard() { Heard().Move(); }

void CannotHear() { Heard().deaf.store(true); }

uint64_t ChangeCount() {
  Announcements& heard = Heard();
  if (heard.poll < 0 || heard.deaf.load()) {
    heard.Move();
    return heard.count.load();
  }
  struct epoll_event ready[kMostSources];
  const int n = epoll_wait(heard.poll, ready, kMostSources, 0);
  for (int i = 0; i < n; ++i) heard.drains[ready[i].data.u32]();
  if (n > 0 || TickCount() - heard.movedAt.load() > kQuietMs) heard.Move();
  return heard.count.load();
}
