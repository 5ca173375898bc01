// Control numbers of the settings form in the main dialog.
#pragma once

enum FormControl : int {
  kFieldPoolStart = 3002,
  kFieldMask = 3003,
  kFieldDns = 3004,
  kFieldPoolSize = 3005,
  kFieldBootFile = 3006,
  kFieldGateway = 3008,
  kFieldDomainName = 3009,
  kFieldOptionNumber = 3010,
  kFieldOptionValue = 3011,
  kButtonSave = 3200,
};
