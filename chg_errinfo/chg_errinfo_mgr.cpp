#include "chg_errinfo/chg_errinfo_mgr.h"

#include "chg_errinfo/chg_errinfo.h"
#include "chg_errinfo/vocabulary.h"
#include "rules/number.h"

namespace chgerrinfo {
namespace {

bool Usable(const char* text) {
    return text != nullptr && text[0] != '\0';
}

// The cast is unchecked, so these functions may be registered only by a CChgErrInfo.
CChgErrInfo* Self(CMessageServiceImpl* service) {
    return static_cast<CChgErrInfo*>(service);
}

int32_t AnswerResult(IMgrAnswer* answer, const char* text) {
    answer->AddField(kResultColumn, 'S', kAnswerColumnWidth, kAnswerColumnScale);
    answer->AddString(text);
    return 0;
}

}  // namespace

int32_t MfGetTransformTable(CMessageServiceImpl* service, IMgrRequest*, IMgrAnswer* answer) {
    answer->AddField(kNumberColumn, 'I', kAnswerColumnWidth, kAnswerColumnScale);
    answer->AddField(kTextColumn, 'S', kAnswerColumnWidth, kAnswerColumnScale);
    Self(service)->ListErrorTexts([answer](int32_t number, const char* text) {
        answer->AddInt(number);
        answer->AddString(text);
    });
    return 0;
}

int32_t MfAddTransformItem(CMessageServiceImpl* service, IMgrRequest* request, IMgrAnswer* answer) {
    const char* number = request->GetString(kNumberParameter);
    const char* text = request->GetString(kTextParameter);
    if (!Usable(number) || !Usable(text)) return AnswerResult(answer, kInvalidParameter);
    Self(service)->SetErrorText(tiber::ParseInt32(number), text);
    return AnswerResult(answer, kSuccessful);
}

int32_t MfRemoveTransformItem(CMessageServiceImpl* service, IMgrRequest* request, IMgrAnswer* answer) {
    const char* number = request->GetString(kNumberParameter);
    if (!Usable(number)) return AnswerResult(answer, kInvalidParameter);
    Self(service)->EraseErrorText(tiber::ParseInt32(number));
    return AnswerResult(answer, kSuccessful);
}

int32_t MfGetMonitorInfo(CMessageServiceImpl* service, IMgrRequest*, IMgrAnswer* answer) {
    answer->AddField(kPostErrColumn, 'I', kAnswerColumnWidth, kAnswerColumnScale);
    answer->AddField(kNoDestColumn, 'I', kAnswerColumnWidth, kAnswerColumnScale);
    answer->AddInt(Self(service)->PostErrCount());
    answer->AddInt(Self(service)->NoDestCount());
    return 0;
}

int32_t MfGetAllPipes(CMessageServiceImpl* service, IMgrRequest*, IMgrAnswer* answer) {
    answer->AddField(kIndexColumn, 'I', kAnswerColumnWidth, kAnswerColumnScale);
    answer->AddField(kFatherColumn, 'S', kAnswerColumnWidth, kAnswerColumnScale);
    answer->AddField(kChildColumn, 'S', kAnswerColumnWidth, kAnswerColumnScale);
    Self(service)->ListPipes([answer](int32_t index, const char* father, const char* child) {
        answer->AddInt(index);
        answer->AddString(father);
        answer->AddString(child);
    });
    return 0;
}

}  // namespace chgerrinfo
