#include "ui/screens/MainScreenView.h"
