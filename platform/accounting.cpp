#include "platform/accounting.h"

namespace platform {

Accounting& Accounts() {
  static Accounting* accounts = new Accounting;  // outlives every static object that frees
  return *accounts;
}

}  // namespace platform
