/* Screenshot: the frame shown now, saved to the development host */
#pragma once

/* Saves the front buffer as the next numbered picture. */
void takeScreenshot(void);
