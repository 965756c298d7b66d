// What the test module offers: its RPC server id and function numbers.
#pragma once

#include "common/types.h"

#define TEST_MODULE_NAME "twktest"
#define TEST_MODULE_VERSION 0x0101 /* 1.01 */
#define TEST_SERVER_ID 0x7e570001u
#define TEST_BUFFER_SIZE 64

enum TestFunction {
    TEST_ECHO = 1,      /* the received bytes, unchanged */
    TEST_REVERSE = 2,   /* the received bytes in reverse order */
    TEST_COUNT = 3,     /* a u32 count of these calls since the module started */
    TEST_SLOW = 4,      /* sleeps 1 s of console time, then as TEST_ECHO */
    TEST_NO_REPLY = 5,  /* no reply bytes */
    TEST_TAIL = 6,      /* the last 4 bytes of the receive buffer */
};
