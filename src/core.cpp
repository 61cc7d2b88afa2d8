#include "core.h"

#include <QApplication>

namespace core {

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return 0;
}

}  // namespace core
