// The programs' interface files, compiled with uic, by name.
#pragma once

#include <QWidget>

#include <string>

namespace platform::qt {

// Lays `window` out as the named file says; false for a name no program has.
bool buildInterfaceForm(const std::string& name, QWidget& window);

}  // namespace platform::qt
