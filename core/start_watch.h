// The alerts of a start, passed on to the front end's as they come, with
// what the start's result needs of them: the step that first asked for a
// close, and the alert that came last before it. The steps after a failed
// one still run and alert; only the first failure is the start's.
#pragma once

#include <string>

#include "base/operator_alerts.h"
#include "core/start_result.h"

class StartWatch : public OperatorAlerts {
 public:
  explicit StartWatch(OperatorAlerts& front) : front_(front) {}

  // The step that runs from now on.
  void Begin(StartStep step) { step_ = step; }
  // The system's reason of the step that failed first, once it has.
  void NoteError(const std::string& error);

  int Alert(const char* text, const char* caption, unsigned style) override;
  void AlertLater(const char* text, const char* caption, unsigned style) override;
  void PostClose() override;
  void AwaitSettingsSave() override;

  const StartResult& Result() const { return result_; }

 private:
  void NoteClose();

  OperatorAlerts& front_;
  StartStep step_ = StartStep::kNone;
  std::string lastAlert_;
  StartResult result_;
};
