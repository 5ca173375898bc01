// Control numbers of the settings form in the main dialog, as the dialog
// template numbers them.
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
