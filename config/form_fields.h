// The settings form of the main dialog: its fields' control numbers, as the
// dialog template numbers them, and the reading and setting of their texts,
// which the front end implements (the console host has no form).
#pragma once

#include <cstdint>

#include "base/operator_window.h"
#include "resources/resource_ids.h"

// Sets the text of a settings field of the dialog above window.
void WindowSetFieldText(WindowHandle window, int control, const char* text);
// Reads at most size - 1 characters of a settings field's text into out.
void WindowGetFieldText(WindowHandle window, int control, char* out,
                        uint32_t size);

enum FormControl : int {
  kFieldPoolStart = IDC_POOL_START,
  kFieldMask = IDC_MASK,
  kFieldDns = IDC_DNS,
  kFieldPoolSize = IDC_POOL_SIZE,
  kFieldBootFile = IDC_BOOT_FILE,
  kFieldGateway = IDC_GATEWAY,
  kFieldDomainName = IDC_DOMAIN_NAME,
  kFieldOptionNumber = IDC_OPTION_NUMBER,
  kFieldOptionValue = IDC_OPTION_VALUE,
  kButtonSave = IDC_SAVE,
};
