#include "host/app/identity.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace tembrel::app {

// The build's version (project() in CMakeLists.txt) is the one the program
// states toward the system, so --version, the package and the window agree.
static_assert(VERSION == std::string_view(TEMBREL_VERSION), "project() version differs from the identity's");

void applyIdentity() {
    // No organisation level: the data folder is <data>/dostavel.tembrel.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setOrganizationDomain(QString());
    QCoreApplication::setApplicationName(QString::fromUtf8(IDENTIFIER.data(), IDENTIFIER.size()));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(VERSION.data(), VERSION.size()));
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(PRODUCT_NAME.data(), PRODUCT_NAME.size()));
}

}  // namespace tembrel::app
