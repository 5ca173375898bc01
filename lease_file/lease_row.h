// One row of the lease file in Kea's memfile CSV form, the header that
// names its columns, and the record that the rest of the service maps to
// and from its own lease entries. See lease_file.h for the file as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Kea's lease states, as the state column writes them.
constexpr int kLeaseStateLeased = 0;
constexpr int kLeaseStateDeclined = 1;
constexpr int kLeaseStateReclaimed = 2;  // expired and reclaimed
constexpr int kLeaseStateReleased = 3;   // written by later versions of Kea only

struct LeaseRow {
  uint32_t address = 0;         // network order
  uint8_t hardware[16] = {};    // the client's hardware address
  uint8_t hardwareLength = 0;   // 0: no client holds the address
  uint32_t validLifetime = 0;   // seconds; 0 ends the address's lease
  int64_t expire = 0;           // seconds since 1970: acknowledged at + validLifetime
  std::string hostname;         // option 12 as the client sent it, unescaped bytes
  int state = kLeaseStateLeased;
  int64_t allocatedAt = 0;      // seconds since 1970 when offered; 0: not known
};

bool operator==(const LeaseRow& a, const LeaseRow& b);
inline bool operator!=(const LeaseRow& a, const LeaseRow& b) { return !(a == b); }

// The columns a header may name; those that Pelmora has no use for are
// written with fixed values and their text is not read.
enum class LeaseColumn {
  kAddress, kHwaddr, kClientId, kValidLifetime, kExpire, kSubnetId,
  kFqdnFwd, kFqdnRev, kHostname, kState, kUserContext, kPoolId,
};

// The columns of a file in the order of its header.
using LeaseLayout = std::vector<LeaseColumn>;

// The header that Pelmora writes into a new file, Kea 2.2's:
// address,hwaddr,client_id,valid_lifetime,expire,subnet_id,fqdn_fwd,
// fqdn_rev,hostname,state,user_context.
const LeaseLayout& PelmoraLeaseLayout();

// Reads a header line (without its line end): true when it names every
// column of Pelmora's header once, in any order, and perhaps pool_id (the
// column that later versions of Kea add at the end), and nothing else.
bool ReadLeaseHeader(std::string_view line, LeaseLayout* layout);

// The header line of a layout, '\n'-ended.
std::string FormatLeaseHeader(const LeaseLayout& layout);

// The row as one line in the layout's columns, '\n'-ended: hwaddr in
// lower-case hex pairs joined by colons, subnet_id 1, client_id empty,
// fqdn_fwd, fqdn_rev and pool_id 0, hostname and user_context escaped as Kea
// escapes them (a comma, '&', control and non-ASCII bytes as &#xHH; in
// hostname also '"' and a leading '=', '+', '-' or '@', for spreadsheets),
// user_context {"pelmora-allocated":<allocatedAt>} or empty when it is 0.
// Times and lifetimes are written as given; only rows whose times are not
// negative read back.
std::string FormatLeaseRow(const LeaseRow& row, const LeaseLayout& layout);

// Reads one line (without its line end) in the layout's columns. False,
// with the reason, for a line that cannot be read: a wrong number of
// columns, a bad address (not dotted decimal, 0.0.0.0 or all-ones), a bad
// hardware address (not 1 to 16 hex pairs joined by colons), a number that
// is not all digits or does not fit, an unknown state, a user_context that
// is not a JSON object, or a leased address (state 0, a lifetime above 0)
// without a hardware address. Reads no byte outside the line.
bool ParseLeaseRow(std::string_view line, const LeaseLayout& layout, LeaseRow* row,
                   std::string* reason);
