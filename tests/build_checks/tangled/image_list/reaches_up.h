#pragma once
// A list reaching up into the main window: the check must refuse it.
#include "main_window/main_window.h"
