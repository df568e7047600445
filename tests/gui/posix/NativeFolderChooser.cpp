// Qt's platforms here have no system folder chooser: the tests answer Qt's own dialog instead.

#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace hvdlk::test {

void chooseFolderNatively(const QString&) {
    ADD_FAILURE() << "no native folder chooser here";
}

void cancelFolderNatively() {
    ADD_FAILURE() << "no native folder chooser here";
}

} // namespace hvdlk::test
