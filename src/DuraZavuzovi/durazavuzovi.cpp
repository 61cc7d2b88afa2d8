#include "DuraZavuzovi/durazavuzovi.h"

#include "global_value.h"
#include "ui_function.hpp"

namespace DuraZavuzovi {

DashboardWindow::DashboardWindow(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Pexaron Signal v") + QString::fromStdString(global_value::state().version));
    ui_function::set_icon(this);
    resize(421, 746);
}

}  // namespace DuraZavuzovi
