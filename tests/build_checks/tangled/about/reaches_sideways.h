#pragma once
// The about window reaching sideways into the settings window.
#include "settings_window/settings_window.h"
