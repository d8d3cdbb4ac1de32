// The version texts of delivery, fixed when it is built: shown by the About box.
#pragma once

#include "classlib/RWCString.h"
#include "platform/Window.h"

namespace corvia {

// The program's version, "major.minor.patch".
const char* programVersion();

// The About box of the product `productName`: its title and the five version texts
// (file description, product version, copyright, company, trademarks).
platform::AboutInfo aboutInfo(const RWCString& productName);

}  // namespace corvia
