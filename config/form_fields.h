// The settings form of the main dialog: its fields' control numbers, as the
// dialog template numbers them. The operator's window reads and sets their
// texts (OperatorWindow::GetFieldText and SetFieldText); the console host
// has no form.
#pragma once

#include "resources/resource_ids.h"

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
