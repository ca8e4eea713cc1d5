#include "ui/screens/FlashScreenView.h"
