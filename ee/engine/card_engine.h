/* The EE's view of the card engine: its client, its copies, its two queries */
#pragma once

#include "common/card_protocol.h"
#include "common/types.h"
#include "platform/ee/ee_rpc.h"

/* Every record the SIF moves starts on a 64-byte boundary. */
#define SIF_RECORD_ALIGN 64

/* Bound once at start-up; every call to the card engine goes through it. */
alignas(SIF_RECORD_ALIGN) extern EeRpcClient cardRpcClient;
/* The EE's copy of the card table, port 0 then port 1. */
alignas(SIF_RECORD_ALIGN) extern CardInfo cardTable[CARD_PORT_COUNT];
/* The EE's copy of the status of the current or last operation. */
alignas(SIF_RECORD_ALIGN) extern CardOpStatus cardOpStatus;
/* The request the request builders fill and send. */
alignas(SIF_RECORD_ALIGN) extern CardOpRequest cardOpRequest;

static_assert(sizeof(CardInfo) * CARD_PORT_COUNT == CARD_TABLE_SIZE);

/* Each makes one blocking call and copies the card engine's record into the
 * EE copy. When the call fails the copy keeps what it held. */
void fetchCardTable(void);
void fetchCardOpStatus(void);
