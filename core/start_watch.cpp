#include "core/start_watch.h"

void StartWatch::NoteError(const std::string& error) {
  if (result_.failed == step_) result_.error = error;
}

int StartWatch::Alert(const char* text, const char* caption, unsigned style) {
  lastAlert_ = text;
  return front_.Alert(text, caption, style);
}

void StartWatch::AlertLater(const char* text, const char* caption, unsigned style) {
  lastAlert_ = text;
  front_.AlertLater(text, caption, style);
}

void StartWatch::PostClose() {
  NoteClose();
  front_.PostClose();
}

void StartWatch::AwaitSettingsSave() {
  NoteClose();
  front_.AwaitSettingsSave();
}

void StartWatch::NoteClose() {
  if (!result_.ok()) return;
  result_.failed = step_;
  result_.alert = lastAlert_;
}
