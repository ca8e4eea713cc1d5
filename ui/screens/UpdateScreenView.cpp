#include "ui/screens/UpdateScreenView.h"
