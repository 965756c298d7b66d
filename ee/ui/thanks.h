/* Thanks screen: the hidden thanks panel and its fake crash report */
#pragma once

#include "common/types.h"

/* 0: the fake crash plays at the next opening; 1: it has played. */
extern s32 crashJokeShown;

/* Plays the fake crash when armed, then shows the panel until a new press. */
void doThxMenu(void);
void fadeThxMenu(s32 closing);
/* One frame of the fake crash at the elapsed time (time-base units). */
void drawCrashJoke(u32 elapsed);
