#include "main_window.h"
MainWindow::MainWindow() {}
