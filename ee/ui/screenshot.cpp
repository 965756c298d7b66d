/* Screenshot: not yet taken; the pad read already calls it while SELECT and START are held */
#include "ee/ui/screenshot.h"

void takeScreenshot(void)
{
}
