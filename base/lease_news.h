// The news that the lease table changed, for a front end that shows the
// lease list: it draws the rows again from the table when it is told.
#pragma once

class LeaseNews {
 public:
  virtual ~LeaseNews() = default;

  // Tells the lease list that the lease table changed.
  virtual void RefreshLeaseList() = 0;
};
