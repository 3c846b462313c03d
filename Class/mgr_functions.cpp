/*
 * Fills answer tables for two manager requests. Columns are declared first, and then each row adds
 * its values in that same order, read from the service's registry or its worker queues.
 */
#include "Class/mgr_functions.h"

#include "rules/mgr_fields.h"

int32_t MfGetFuncList(CMessageServiceImpl* service, IMgrRequest*, IMgrAnswer* answer) {
    answer->AddField(tiber::kFunctionIdField, 'S', kAnswerColumnWidth, kAnswerColumnScale);
    answer->AddField(tiber::kFunctionNameField, 'S', kAnswerColumnWidth, kAnswerColumnScale);
    // The map iterates by key, which is what puts the rows in number order.
    for (const auto& entry : service->m_funcMap) {
        answer->AddInt(static_cast<int32_t>(entry.first));
        answer->AddString(entry.second.name);
    }
    return 0;
}

int32_t MfGetMsgsInQ(CMessageServiceImpl* service, IMgrRequest*, IMgrAnswer* answer) {
    answer->AddField("MsgInQ", 'S', kAnswerColumnWidth, kAnswerColumnScale);
    answer->AddField("MaxMsgInQ", 'S', kAnswerColumnWidth, kAnswerColumnScale);
    answer->AddField("DealedMsgs", 'S', kAnswerColumnWidth, kAnswerColumnScale);
    // The count cannot guard the loop alone: MakePool may keep a non-zero count when it fails for
    // lack of a factory.
    if (!service->m_lpQueues) return 0;
    for (int32_t i = 0; i < service->m_nThreadCount; ++i) {
        IMsgQueue* queue = service->m_lpQueues[i];
        const int32_t inQueue = queue->GetMsgCount();
        const int32_t maxInQueue = queue->GetMaxMsgCount();
        const int32_t dealt = queue->GetDealedCount();
        answer->AddInt(inQueue);
        answer->AddInt(maxInQueue);
        answer->AddInt(dealt);
    }
    return 0;
}
