/* The EE's card-engine client records and its card-table and status queries */
#include "ee/engine/card_engine.h"

alignas(SIF_RECORD_ALIGN) EeRpcClient cardRpcClient;
alignas(SIF_RECORD_ALIGN) CardInfo cardTable[CARD_PORT_COUNT];
alignas(SIF_RECORD_ALIGN) CardOpStatus cardOpStatus;
alignas(SIF_RECORD_ALIGN) CardOpRequest cardOpRequest;

/* The copy is both what is sent and where the reply lands; the engine
 * ignores what is sent. A failed call leaves the copy untouched, and its
 * result tells the caller nothing more, so it is not examined. */

void fetchCardTable(void)
{
    eeRpcCall(&cardRpcClient, getCardTable_FN, EE_RPC_CALL_BLOCKING, cardTable, sizeof(cardTable),
              cardTable, sizeof(cardTable));
}

void fetchCardOpStatus(void)
{
    eeRpcCall(&cardRpcClient, getStatus_FN, EE_RPC_CALL_BLOCKING, &cardOpStatus, sizeof(cardOpStatus),
              &cardOpStatus, sizeof(cardOpStatus));
}
