#include "ui/screens/GuideScreenView.h"
