#include "shell/windows/form_controls.h"

#include "resources/resource_ids.h"

namespace {

struct FieldControl {
  int control;
  std::string SettingsForm::*field;
};

const FieldControl kFieldControls[] = {
    {IDC_POOL_START, &SettingsForm::poolStart},
    {IDC_MASK, &SettingsForm::mask},
    {IDC_DNS, &SettingsForm::dns},
    {IDC_GATEWAY, &SettingsForm::gateway},
    {IDC_BOOT_FILE, &SettingsForm::bootFile},
    {IDC_POOL_SIZE, &SettingsForm::poolSize},
    {IDC_DOMAIN_NAME, &SettingsForm::domainName},
    {IDC_OPTION_NUMBER, &SettingsForm::optionNumber},
    {IDC_OPTION_VALUE, &SettingsForm::optionValue},
};

// Longer than any field's text that the form reads, so that the reader
// cuts each field where it does.
constexpr int kFieldTextSize = 1024;

}  // namespace

void ShowFormInDialog(HWND dialog, const SettingsForm& form) {
  for (const FieldControl& row : kFieldControls)
    SetDlgItemTextA(dialog, row.control, (form.*row.field).c_str());
}

SettingsForm FormOfDialog(HWND dialog) {
  SettingsForm form;
  for (const FieldControl& row : kFieldControls) {
    char text[kFieldTextSize] = {};
    GetDlgItemTextA(dialog, row.control, text, kFieldTextSize);
    form.*row.field = text;
  }
  return form;
}

bool IsSaveCommand(WPARAM command) { return LOWORD(command) == IDC_SAVE; }
