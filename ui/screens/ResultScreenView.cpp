#include "ui/screens/ResultScreenView.h"
