// The system's announcements of change (inotify for files, netlink for
// links and addresses, the hostname file), heard in one place, so that
// ChangeCount asks the system once whether any of them spoke.
#pragma once

#include <cstdint>
#include <functional>

// Adds a descriptor to those ChangeCount asks about: when it is ready
// (epollEvents), drain reads what it holds. At most a few, for the life of
// the process.
void HearDescriptor(int descriptor, uint32_t epollEvents, std::function<void()> drain);

// An announcement was heard, by a drain or by whoever read it: ChangeCount
// moves.
void AnnouncementHeard();

// Something asked about cannot be announced: ChangeCount moves at every
// call from now on.
void CannotHear();
