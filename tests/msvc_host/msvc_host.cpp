// A host built the way the target's hosts are: the Microsoft C++ ABI, no C
// runtime, interfaces declared from the binary contract alone (abi.h). It loads the
// module DLL named by its one argument and drives it as a host does, through
// the four exports, the vtables by slot and the record's fields: facets,
// configuration, message factory, name, initialisation, pipes, start, relays
// both ways (rewritten, untouched, refused, undeliverable), the management
// functions with its own request and answer objects, threads relaying while
// the table changes, stop, unwiring, release and unloading.
//
// Each failed check prints one line, "msvc_host.cpp:LINE: ...", on standard
// output; the exit status is 0 when every check held, 1 when one failed, 2
// when the DLL or an export could not be had.
//
//   msvc_host.exe vqs_chg_errinfo.dll
#include "abi.h"
#include "win.h"

namespace {

// --- Output, texts and checks ----------------------------------------------

int32_t g_checks = 0;
// Decides the exit status in Run. It changes through Count alone, so a failure reported some other
// way would not turn the status to 1.
int32_t g_failures = 0;

// The host's own strlen, since no C runtime is linked. `text` must not be null.
size_t Length(const char* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// Two null pointers are equal, and null differs from every text, so a check can compare a returned
// pointer that may be null.
bool Equal(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    while (*a != 0 && *a == *b) ++a, ++b;
    // The loop stops at the first difference or at the end of `a`. For "ab" and "abc" it stops
    // with 0 against 'c', so a prefix does not count as equal.
    return *a == *b;
}

// Copies at most `capacity - 1` characters; false when `from` was longer.
bool CopyText(char* to, size_t capacity, const char* from) {
    // `capacity` must be at least 1, because the terminator is written in every case. With a
    // capacity of 128, a text of 127 characters fits whole and one of 128 is cut by one.
    size_t n = 0;
    while (from[n] != 0 && n + 1 < capacity) {
        to[n] = from[n];
        ++n;
    }
    to[n] = 0;
    // When the loop ended for lack of room, `from[n]` is the first character left out, so this is
    // false exactly when something was cut.
    return from[n] == 0;
}

// One line of output, written with a single WriteFile so that lines from
// several threads do not interleave.
class Line {
public:
    // Text that does not fit is dropped silently. The bound stops short of the buffer's end, so
    // Write still has a place for its newline. A null text prints as "(null)", which lets a failed
    // CheckText show a null pointer.
    Line& Add(const char* text) {
        if (text == nullptr) return Add("(null)");
        while (*text != 0 && size_ < sizeof text_ - 2) text_[size_++] = *text++;
        return *this;
    }
    // Digits come out lowest first and are then reversed: -42 gives '2', '4', '-' and ends as
    // "-42".
    Line& AddInt(int64_t value) {
        char digits[24];
        int n = 0;
        const bool negative = value < 0;
        // The subtraction is done unsigned because the lowest int64_t has no positive counterpart.
        // It yields 9223372036854775808 here, where a signed negation would overflow.
        uint64_t rest = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        if (negative) digits[n++] = '-';
        char text[24];
        for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
        text[n] = 0;
        return Add(text);
    }
    // Appends the newline and empties the buffer, so the same Line can be filled again. Nothing is
    // printed by the destructor: a Line that is not written is lost.
    void Write() {
        text_[size_++] = '\n';
        DWORD written = 0;
        WriteFile(GetStdHandle(kStdOutput), text_, static_cast<DWORD>(size_), &written, nullptr);
        size_ = 0;
    }

private:
    char text_[1024];
    size_t size_ = 0;
};

// Every check passes through here once, whether it held or not, which gives the totals in the
// final summary. Relaxed order is enough, as the counters publish no other data.
bool Count(bool held) {
    __atomic_fetch_add(&g_checks, 1, __ATOMIC_RELAXED);
    if (!held) __atomic_fetch_add(&g_failures, 1, __ATOMIC_RELAXED);
    return held;
}

// A failure is recorded and the run goes on, so a caller that needs the condition afterwards must
// test it again, as CheckSecondService does with its null pointer.
void Check(bool held, int line, const char* what) {
    if (Count(held)) return;
    Line out;
    out.Add("msvc_host.cpp:").AddInt(line).Add(": failed: ").Add(what);
    out.Write();
}

// Both sides are widened to int64_t, so one function serves results, counters and lengths, and the
// failure line shows both numbers.
void CheckInt(int64_t got, int64_t want, int line, const char* what) {
    if (Count(got == want)) return;
    Line out;
    out.Add("msvc_host.cpp:").AddInt(line).Add(": ").Add(what).Add(" is ").AddInt(got).Add(", expected ").AddInt(want);
    out.Write();
}

void CheckText(const char* got, const char* want, int line, const char* what) {
    if (Count(Equal(got, want))) return;
    Line out;
    out.Add("msvc_host.cpp:")
        .AddInt(line)
        .Add(": ")
        .Add(what)
        .Add(" is \"")
        .Add(got)
        .Add("\", expected \"")
        .Add(want)
        .Add("\"");
    out.Write();
}

// Macros, because __LINE__ and the text of the expression must come from the place of the check.
// Helpers that serve many cases call Check, CheckInt and CheckText directly with a line handed to
// them.
#define CHECK(condition) Check((condition), __LINE__, #condition)
#define CHECK_INT(got, want) CheckInt((got), (want), __LINE__, #got)
#define CHECK_TEXT(got, want) CheckText((got), (want), __LINE__, #got)

// --- Host objects ------------------------------------------------------------

constexpr size_t kTextMax = 128;

class Item final : public IEsbItem {
public:
    static constexpr int32_t kIndexes = 4;

    const char* GetString(int32_t index) override {
        // A bad index is counted and not reported on the spot; Relay later requires the count to
        // be 0.
        if (index < 0 || index >= kIndexes) return ++badIndex, "";
        return text[index];
    }
    int32_t GetInt(int32_t index) override {
        // Relay uses this count to prove that item 3 was not read when a message has no
        // destination.
        __atomic_fetch_add(&getIntCalls, 1, __ATOMIC_RELAXED);
        if (index < 0 || index >= kIndexes) return ++badIndex, 0;
        return ints[index];
    }
    // Answers 1 even when the value was cut to 127 characters; the cut shows in `tooLong` alone. A
    // null value or a bad index is refused with 0 and counted in `badIndex`, while
    // `setStringCalls` rises in either case.
    int32_t SetString(const char* value, int32_t index) override {
        ++setStringCalls;
        if (index < 0 || index >= kIndexes || value == nullptr) return ++badIndex, 0;
        if (!CopyText(text[index], kTextMax, value)) ++tooLong;
        return 1;
    }

    // Must run before the item is used, because the fields below have no initial values. It clears
    // the four indexes and the counters, then fills index 0, so text or a number meant for another
    // index has to be written afterwards.
    void Reset(const char* value, int32_t number) {
        for (int32_t i = 0; i < kIndexes; ++i) text[i][0] = 0, ints[i] = 0;
        getIntCalls = setStringCalls = badIndex = tooLong = 0;
        CopyText(text[0], kTextMax, value);
        ints[0] = number;
    }

    char text[kIndexes][kTextMax];
    int32_t ints[kIndexes];
    int32_t getIntCalls;
    int32_t setStringCalls;
    int32_t badIndex;
    int32_t tooLong;
};

// A message with the relay's items: 100 (destination name, index 2), 3 (code),
// 19 (error number, may be absent) and 20 (error text).
class Message final : public IEsbMessage {
public:
    // Offers no other interface, and writes null so that the caller is not left with an old
    // pointer.
    int32_t QueryInterface(const char*, void** out) override { return *out = nullptr, 0; }
    int32_t AddRef() override { return 1; }
    // Counts the release and frees nothing: messages live on the stack of the function that posts
    // them, which reads `releases` afterwards to see who gave the message up.
    int32_t Release() override { return ++releases, 0; }
    IEsbItem* GetItem(int32_t tag) override {
        switch (tag) {
            case 3:
                return &code;
            case 19:
                return &number;
            case 20:
                return &text;
            case 100:
                return &destination;
            default:
                // An unexpected tag gets a real item instead of null, so that the module can go on
                // and the stray access shows up in `otherTags`.
                return ++otherTags, &other;
        }
    }
    int32_t IsExist(int32_t tag) override {
        // Item 19 can be reported absent while GetItem still returns it with its number. A module
        // that reads it without asking first would find 1001 and rewrite the text, which the relay
        // case without a number would catch.
        if (tag == 19) return hasNumber ? 1 : 0;
        return tag == 3 || tag == 20 || tag == 100;
    }
    int32_t AddTrace(const char*) override { return ++traces, 0; }

    // Prepares the message for one post and clears its counters, so one Message can be posted
    // again and again, as RelayThread does. Counts from the last post must be read before the next
    // Set.
    void Set(const char* to, int32_t codeValue, bool withNumber, int32_t errorNumber, const char* errorText) {
        code.Reset("", codeValue);
        number.Reset("", errorNumber);
        text.Reset(errorText, 0);
        destination.Reset("", 0);
        other.Reset("", 0);
        // The name goes to index 2 and must be copied after destination.Reset, which would wipe
        // it.
        CopyText(destination.text[2], kTextMax, to);
        hasNumber = withNumber;
        releases = traces = otherTags = 0;
    }

    Item code, number, text, destination, other;
    bool hasNumber = false;
    int32_t releases = 0;
    int32_t traces = 0;
    int32_t otherTags = 0;
};

// Where the endpoints write the neighbour calls they get, in order.
struct CallLog {
    // Writes one call as "gateway.SetChild(backend) ", trailing blank included. ShutDown compares
    // the whole sequence as one text, so a change of format here must be made there too.
    void Add(const char* who, const char* call, IMessageService* whom) {
        Append(who);
        Append(".");
        Append(call);
        Append("(");
        Append(whom == nullptr ? "null" : whom->GetServiceName());
        Append(") ");
    }
    // Characters beyond the buffer are dropped, but the text stays terminated. A log that grew too
    // long would fail the comparison with the expected text.
    void Append(const char* part) {
        while (*part != 0 && size + 1 < sizeof text) text[size++] = *part++;
        text[size] = 0;
    }
    void Clear() { size = 0, text[0] = 0; }

    char text[512] = {};
    size_t size = 0;
};

// A service on the bus: the father or a child of a pipe.
class Endpoint final : public IMessageService {
public:
    // Keeps both pointers as given; the name and the log must outlive the endpoint.
    Endpoint(const char* serviceName, CallLog* calls) : name(serviceName), log(calls) {}

    int32_t QueryInterface(const char*, void** out) override { return *out = nullptr, 0; }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    // Records the post and leaves the message alone. With `answer` 0 the endpoint accepts it and
    // does not release it, so Relay expects no release; with another answer the post is refused
    // and the rewriter has to release the message.
    int32_t PostMsg(IEsbMessage* message, IMessageService* sender) override {
        // Atomic because several threads relay to the same endpoint at once. The three writes are
        // separate, so under load `last` and `lastSender` may stem from different posts.
        __atomic_fetch_add(&posts, 1, __ATOMIC_RELAXED);
        __atomic_store_n(&last, message, __ATOMIC_RELAXED);
        __atomic_store_n(&lastSender, sender, __ATOMIC_RELAXED);
        return answer;
    }
    // Logs the call and does not keep the neighbour: the log is the one trace of what the module
    // handed over.
    int32_t SetFather(IMessageService* service) override { return log->Add(name, "SetFather", service), 0; }
    int32_t SetChild(IMessageService* service) override { return log->Add(name, "SetChild", service), 0; }
    int32_t JoinNeighbours() override { return 0; }
    const char* GetServiceName() override { return name; }
    void SetServiceName(const char*) override {}
    int32_t GetStatus() override { return 0; }
    int32_t ReservedHookA() override { return 0; }
    int32_t ReservedHookB() override { return 0; }

    int32_t Posts() const { return __atomic_load_n(&posts, __ATOMIC_RELAXED); }

    const char* name;
    CallLog* log;
    int32_t answer = 0;
    int32_t posts = 0;
    IEsbMessage* last = nullptr;
    IMessageService* lastSender = nullptr;
};

// A configuration node with up to four attributes and a list of children.
class Node final : public IConfigObject {
public:
    // Names and values are kept as pointers, so the texts must live as long as the node; here they
    // are literals.
    explicit Node(const char* nodeName) : name(nodeName) {}

    int32_t QueryInterface(const char*, void** out) override { return *out = nullptr, 0; }
    // Counts references without acting on them. Configure and Run compare the counts to see which
    // nodes the module keeps hold of.
    int32_t AddRef() override { return ++addRefs, 1; }
    int32_t Release() override { return ++releases, 1; }
    IConfigObject* GetChild(const char* childName) override {
        // Finds the first child of that name. The transforms are five children with the same name,
        // so those after the first can be reached through NextSibling alone.
        for (Node* child = first; child != nullptr; child = child->next) {
            if (Equal(child->name, childName)) return child;
        }
        return nullptr;
    }
    const char* GetAttr(const char* attrName) override {
        for (int i = 0; i < attrs; ++i) {
            if (Equal(names[i], attrName)) return values[i];
        }
        return nullptr;
    }
    IConfigObject* FirstChild() override { return first; }
    IConfigObject* NextSibling() override { return next; }

    Node& Attr(const char* attrName, const char* value) {
        // A fifth attribute is dropped without notice; the arrays have to grow before a node can
        // carry more than four.
        if (attrs < 4) names[attrs] = attrName, values[attrs] = value, ++attrs;
        return *this;
    }
    // Appends at the end, so siblings keep the order in which they were added. The link lives in
    // the child itself, so a node can belong to one parent and must be added once; a second time
    // could close the list into a ring.
    Node& Child(Node& child) {
        Node** end = &first;
        while (*end != nullptr) end = &(*end)->next;
        *end = &child;
        return *this;
    }

    const char* name;
    const char* names[4] = {};
    const char* values[4] = {};
    int attrs = 0;
    Node* first = nullptr;
    Node* next = nullptr;
    int32_t addRefs = 0;
    int32_t releases = 0;
};

// The message factory and its queues: the rewriter runs without a pool, so
// it must make none; each call is counted.
class Queue final : public IMsgQueue {
public:
    // This and the methods below answer with harmless values, so that an unwanted queue would show
    // as a count in Run and not as a crash here.
    IEsbMessage* Pop(int32_t, IMessageService**) override { return ++calls, nullptr; }
    int32_t Push(IEsbMessage*, IMessageService*) override { return ++calls, 1; }
    int32_t GetMsgCount() override { return ++calls, 0; }
    int32_t GetMaxMsgCount() override { return ++calls, 0; }
    int32_t SetMaxWaiting(int32_t) override { return ++calls, 0; }
    int32_t SetMaxDelay(int32_t) override { return ++calls, 0; }
    int32_t GetDealedCount() override { return ++calls, 0; }
    int32_t calls = 0;
};

class Factory final : public IMsgFactory {
public:
    // Hands out the one embedded queue however often it is called; calls on the queue itself are
    // counted separately, and Run adds both counts.
    IMsgQueue* CreateQueue() override { return ++calls, &queue; }
    int32_t DestroyQueue(IMsgQueue*) override { return ++calls, 0; }
    Queue queue;
    int32_t calls = 0;
};

class Request final : public IMgrRequest {
public:
    // A parameter left out is null, and GetString returns that null, which is how a request
    // without "errno" or "errorinfo" is made.
    Request(int32_t function, const char* number = nullptr, const char* info = nullptr)
        : functionId(function), errnoText(number), errorInfo(info) {}
    const char* GetString(const char* name) override {
        if (Equal(name, "errno")) return errnoText;
        if (Equal(name, "errorinfo")) return errorInfo;
        // A name outside the contract is counted, and Manage requires that count to be 0.
        return ++otherNames, nullptr;
    }
    int32_t GetInt(const char* name) override {
        if (Equal(name, "function_id")) return functionId;
        return ++otherNames, 0;
    }
    int32_t functionId;
    const char* errnoText;
    const char* errorInfo;
    int32_t otherNames = 0;
};

// An answer table, kept as its columns ("name:T|...") and its cells
// ("value|..."): integers in decimal, texts in single quotes.
class Answer final : public IMgrAnswer {
public:
    int32_t AddField(const char* name, char type, int32_t width, int32_t scale) override {
        // Columns must be complete before the first cell. The violation is counted, not refused,
        // so that the answer can still be compared.
        if (cells_ != 0) ++fieldAfterValue;
        // The contract's fixed width and scale; a column that differs in either is counted once.
        if (width != 255 || scale != 4) ++badWidthOrScale;
        if (columns[0] != 0) Append(columns, "|");
        Append(columns, name);
        // Builds the type mark, so that the name "errno" with the type 'I' is kept as "errno:I".
        const char suffix[3] = {':', type, 0};
        Append(columns, suffix);
        return 0;
    }
    int32_t AddString(const char* text) override {
        Separate();
        Append(values, "'");
        Append(values, text);
        Append(values, "'");
        return 0;
    }
    // Cells are kept in one row of text without marks between records. With two columns,
    // "-5|'negative'|7|'seven'" stands for two records.
    int32_t AddInt(int32_t value) override {
        Separate();
        char text[16];
        int n = 0;
        // Widened before the sign is turned: -2147483648 has no positive int32_t, but has an
        // int64_t one. Its 11 characters and the terminator fit in 16.
        int64_t v = value;
        const bool negative = v < 0;
        if (negative) v = -v;
        char reversed[16];
        do {
            reversed[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        int at = 0;
        if (negative) text[at++] = '-';
        while (n > 0) text[at++] = reversed[--n];
        text[at] = 0;
        Append(values, text);
        return 0;
    }

    char columns[256] = {};
    char values[2048] = {};
    int32_t fieldAfterValue = 0;
    int32_t badWidthOrScale = 0;
    int32_t overflow = 0;

private:
    void Separate() {
        // Puts a bar between cells and none before the first. The same counter tells AddField that
        // values have begun.
        if (cells_++ != 0) Append(values, "|");
    }
    void Append(char* to, const char* text) {
        // The capacity is chosen by comparing pointers, so `to` must be `columns` or `values`;
        // another buffer would be given the size of `values`.
        const size_t capacity = to == columns ? sizeof columns : sizeof values;
        size_t at = Length(to);
        while (*text != 0) {
            // Leaves without writing a terminator. The text still ends, because both buffers start
            // zeroed and the last byte is not written with anything else.
            if (at + 1 >= capacity) return (void)++overflow;
            to[at++] = *text++;
        }
        to[at] = 0;
    }
    int32_t cells_ = 0;
};

// --- Driving the module ------------------------------------------------------

struct Module {
    // The four pointers lead to facets of one service and own nothing. `service` and `bus` are the
    // same object, which CheckFacets verifies, while `ioc` and `manager` are addresses of their
    // own.
    IKnown* service;
    IMessageService* bus;
    IIoC* ioc;
    IManager* manager;
};

// A management request: its result, columns and cells as expected.
void Manage(int line, IManager* manager, Request request, const char* columns, const char* values, int32_t result = 0) {
    // The request is taken by value so that call sites can pass a temporary although
    // ProcessRequest needs its address. A new Answer is made per call because an Answer gathers
    // cells and cannot be cleared. The caller's line is passed on, so a failure points to the
    // request and not to this helper.
    Answer answer;
    CheckInt(manager->ProcessRequest(&request, &answer), result, line, "ProcessRequest result");
    CheckText(answer.columns, columns, line, "answer columns");
    CheckText(answer.values, values, line, "answer cells");
    CheckInt(answer.badWidthOrScale, 0, line, "columns not declared with width 255, scale 4");
    CheckInt(answer.fieldAfterValue, 0, line, "columns declared after a value");
    CheckInt(answer.overflow, 0, line, "answer larger than the host's record of it");
    CheckInt(request.otherNames, 0, line, "request parameters outside the contract");
}
#define MANAGE(...) Manage(__LINE__, __VA_ARGS__)

constexpr char kTableColumns[] = "errno:I|errorinfo:S";
// What the Configuration must turn into: ordered by number, not by position in the file, with "
// -5" read as -5 and "+7" as 7. The order is -5, 7, 1001 although 1001 is configured first.
constexpr char kLoadedTable[] = "-5|'negative'|7|'seven'|1001|'The account is locked'";
constexpr char kResultColumn[] = "result:S";
// The first count is posts that a destination refused, the second messages without a destination;
// "1|3" means one and three.
constexpr char kMonitorColumns[] = "PostErrCount:I|NoDestCount:I";
constexpr char kPipeColumns[] = "Index:I|Father:S|Child:S";

// "Mar 15 2016 10:22:17": month, blank-padded day, year, 24-hour time.
bool IsBuildStamp(const char* stamp) {
    // The length is tested first, so the fixed positions up to 19 below can be read.
    if (stamp == nullptr || Length(stamp) != 20) return false;
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    bool month = false;
    for (int m = 0; m < 12; ++m) {
        // The twelve names lie end to end, three letters each, so month m starts at 3 * m: "Mar"
        // is m = 2, at position 6.
        month = month || (stamp[0] == months[3 * m] && stamp[1] == months[3 * m + 1] && stamp[2] == months[3 * m + 2]);
    }
    auto digit = [stamp](int i) { return stamp[i] >= '0' && stamp[i] <= '9'; };
    // The numbers are worked out before the characters are known to be digits. That does no harm,
    // because the result also requires the digit tests. A blank counts as zero tens: " 5" gives 5
    // and "15" gives 15.
    const int day = (stamp[4] == ' ' ? 0 : stamp[4] - '0') * 10 + (stamp[5] - '0');
    const int hour = (stamp[12] - '0') * 10 + (stamp[13] - '0');
    const int minute = (stamp[15] - '0') * 10 + (stamp[16] - '0');
    const int second = (stamp[18] - '0') * 10 + (stamp[19] - '0');
    // Checks form and ranges, not the calendar: "Feb 31" passes, and so does second 60, which a
    // leap second can have.
    return month && stamp[3] == ' ' && (stamp[4] == ' ' || digit(4)) && digit(5) && day >= 1 && day <= 31 &&
           stamp[6] == ' ' && digit(7) && digit(8) && digit(9) && digit(10) && stamp[11] == ' ' && digit(12) &&
           digit(13) && stamp[14] == ':' && digit(15) && digit(16) && stamp[17] == ':' && digit(18) && digit(19) &&
           hour < 24 && minute < 60 && second < 61;
}

void CheckExportsAndRecord(HANDLE dll, InfoFn info, InitFn init, InstanceFn instance, DependFn depend) {
    ModuleInfo record;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&record);
    // Fills the record with a pattern, so that bytes the module writes stand out from bytes it
    // leaves alone.
    for (size_t i = 0; i < sizeof record; ++i) bytes[i] = 0xA5;
    // An index other than 0 has no record: the export answers 0 and must not touch the buffer.
    // This has to come before the successful call, which overwrites the pattern.
    CHECK_INT(info(1, &record), 0);
    CHECK_INT(info(-1, &record), 0);
    bool untouched = true;
    for (size_t i = 0; i < sizeof record; ++i) untouched = untouched && bytes[i] == 0xA5;
    Check(untouched, __LINE__, "an index other than 0 left the record as it was");
    // With index 0 the answer is 1 even without a buffer, so a host can ask whether a record
    // exists before providing one.
    CHECK_INT(info(0, nullptr), 1);
    CHECK_INT(info(0, &record), 1);
    CHECK_TEXT(record.name, "chgerrinfo");
    CHECK_INT(record.version, 20141028);
    // The pattern must survive the successful call as well: these four bytes of the record are
    // left unwritten by the module, and a host must not rely on them.
    CHECK(record.unwritten[0] == 0xA5 && record.unwritten[1] == 0xA5 && record.unwritten[2] == 0xA5 &&
          record.unwritten[3] == 0xA5);
    // The record repeats the exports' addresses, so a host reaches the same functions whether it
    // uses the record or GetProcAddress.
    CHECK(record.init == init);
    CHECK(record.instance == instance);
    CHECK(record.dependency == depend);
    // Uses Count directly so that the failure line can show the stamp itself, which the text of
    // the condition would not.
    if (!Count(IsBuildStamp(record.buildStamp))) {
        Line out;
        out.Add("msvc_host.cpp:").AddInt(__LINE__).Add(": build stamp \"").Add(record.buildStamp).Add("\"");
        out.Write();
    }
    const char* factoryId = depend(nullptr);
    CHECK_TEXT(factoryId, "com.quarnel.tiber.esbmessagefactory");
    // Compares pointers, not texts: the identifier is one constant text, the same whatever
    // argument is passed.
    CHECK(depend(dll) == factoryId);
    // A null service is a failure (1), as the integrators' guide states.
    CHECK_INT(init(nullptr, nullptr), 1);
}

void CheckFacets(const Module& m) {
    struct Case {
        IKnown* object;
        const char* id;
        int32_t result;
        void* out;
        int line;
    };
    void* service = m.service;
    // Each row asks one facet for one identifier and carries its own line for the report. The
    // facets do not answer alike: the IoC and Manager facets lead back to the service under
    // "chgerrinfo" but do not know each other. Identifiers are case-sensitive, as
    // "com.quarnel.tiber.ioc" is refused.
    const Case cases[] = {
        {m.service, "com.quarnel.tiber.messageservice", 1, service, __LINE__},
        {m.service, "chgerrinfo", 1, service, __LINE__},
        {m.service, "com.quarnel.tiber.IoC", 1, m.ioc, __LINE__},
        {m.service, "com.quarnel.tiber.Manager", 1, m.manager, __LINE__},
        {m.service, "com.quarnel.tiber.ioc", 0, nullptr, __LINE__},
        {m.ioc, "chgerrinfo", 1, service, __LINE__},
        {m.ioc, "com.quarnel.tiber.IoC", 1, m.ioc, __LINE__},
        {m.ioc, "com.quarnel.tiber.messageservice", 0, nullptr, __LINE__},
        {m.ioc, "com.quarnel.tiber.Manager", 0, nullptr, __LINE__},
        {m.manager, "chgerrinfo", 1, service, __LINE__},
        {m.manager, "com.quarnel.tiber.Manager", 1, m.manager, __LINE__},
        {m.manager, "com.quarnel.tiber.IoC", 0, nullptr, __LINE__},
    };
    for (const Case& c : cases) {
        // Starts as a pointer that is neither null nor a facet, so a refused query passes only if
        // the module really wrote null.
        void* out = &out;
        CheckInt(c.object->QueryInterface(c.id, &out), c.result, c.line, "QueryInterface result");
        Check(out == c.out, c.line, "QueryInterface wrote the object that the identifier names");
    }
    CHECK(m.ioc != nullptr && m.manager != nullptr && static_cast<void*>(m.ioc) != static_cast<void*>(m.manager));
    // The service object is its own IMessageService (single inheritance).
    CHECK(static_cast<void*>(m.bus) == service);
    // The answer is 1 however many calls came before, and Release answers the same, so the
    // returned number says nothing about how many references are held.
    CHECK_INT(m.service->AddRef(), 1);
    CHECK_INT(m.service->AddRef(), 1);
    CHECK_INT(m.ioc->Release(), 1);
    CHECK_INT(m.manager->Release(), 1);
    CHECK_INT(m.ioc->AddRef(), 1);
    CHECK_INT(m.bus->GetStatus(), 0);
    CHECK_INT(m.bus->ReservedHookA(), 0);
    CHECK_INT(m.bus->ReservedHookB(), 0);
    CHECK_INT(m.manager->ManagerHook(nullptr), 1);
    CHECK_TEXT(m.bus->GetServiceName(), "");
}

struct RelayCase {
    Endpoint* from;
    const char* destination;
    int32_t code;
    bool withNumber;
    int32_t number;
    Endpoint* to;      // null: released and counted
    const char* text;  // item 20 after the relay
    int line;
};

// Posts one message and checks what the destination got, item by item.
void Relay(const Module& m, Endpoint* const* endpoints, int count, const RelayCase& c) {
    // Item 20 starts as "keep", the text by which an untouched message is recognised below.
    Message message;
    message.Set(c.destination, c.code, c.withNumber, c.number, "keep");
    // Room for eight endpoints; `count` must not exceed that. Neighbours has five.
    int32_t before[8];
    // Clearing `last` matters because the Message of an earlier call may have had the same stack
    // address, and an old pointer would then pass for the new message.
    for (int i = 0; i < count; ++i) before[i] = endpoints[i]->Posts(), endpoints[i]->last = nullptr;
    CheckInt(m.bus->PostMsg(&message, c.from), 0, c.line, "PostMsg result");
    for (int i = 0; i < count; ++i) {
        // With `c.to` null no endpoint matches, so each of them, the sender included, must have
        // got nothing.
        const bool target = endpoints[i] == c.to;
        CheckInt(endpoints[i]->Posts() - before[i], target ? 1 : 0, c.line, endpoints[i]->name);
        if (target) {
            Check(endpoints[i]->last == &message, c.line, "the destination got the message posted");
            Check(endpoints[i]->lastSender == m.bus, c.line, "the destination's sender is the rewriter");
        }
    }
    // The rewriter gives up the message exactly once when there is no destination or the
    // destination refuses it, and not at all after a delivery, since the message then belongs to
    // the receiver.
    const bool delivered = c.to != nullptr && c.to->answer == 0;
    CheckInt(message.releases, delivered ? 0 : 1, c.line, "message releases");
    CheckText(message.text.text[0], c.text, c.line, "item 20");
    // Derived from the expected text: "keep" means that SetString must not be called at all, not
    // even with the same text. A case whose table text is itself "keep" cannot be expressed.
    const bool rewritten = !Equal(c.text, "keep");
    CheckInt(message.text.setStringCalls, rewritten ? 1 : 0, c.line, "item 20 SetString calls");
    CheckInt(message.text.tooLong, 0, c.line, "item 20 texts longer than the host's item");
    CheckText(message.destination.text[2], c.destination, c.line, "item 100");
    CheckInt(message.code.ints[0], c.code, c.line, "item 3");
    // The number is compared even when item 19 is reported absent, as the item still holds it.
    CheckInt(message.number.ints[0], c.number, c.line, "item 19");
    CheckInt(message.code.setStringCalls + message.number.setStringCalls + message.destination.setStringCalls, 0,
             c.line, "items other than 20 written");
    CheckInt(message.otherTags + message.code.badIndex + message.number.badIndex + message.text.badIndex +
                 message.destination.badIndex,
             0, c.line, "items or indexes outside the relay's");
    CheckInt(message.traces, 0, c.line, "trace texts added");
    // Shows that the destination is looked up before the message's code: a message that goes
    // nowhere is given up without reading item 3.
    if (c.to == nullptr) CheckInt(message.code.getIntCalls, 0, c.line, "item 3 read of an undeliverable message");
}

// --- Threads relaying while the table changes -----------------------------------

constexpr int kThreads = 4;
constexpr int kRelaysPerThread = 3000;
// A bound on a thread's relays while it waits to meet both states of the
// entry, so that a starved thread ends all the same.
constexpr int kRelaysAtMost = 2000000;

constexpr char kFortyTwo[] = "forty-two";
// Differs from the other text in length and letters, so a mixture of the two, or a cut one, equals
// neither and is counted in `badText`.
constexpr char kFortyTwoLonger[] = "XLII, a longer text than forty-two";

// One per thread. `go` and `running` are shared and accessed atomically once the threads may run;
// the counters belong to their own thread, and the main thread reads them after waiting for it.
struct Worker {
    const Module* module;
    Endpoint* father;
    int32_t* go;
    int32_t* running;
    int32_t relays;
    int32_t notZero;  // PostMsg results other than 0
    int32_t badText;  // item 20 neither the old text nor a whole table text
    int32_t released;
    int32_t rewritten;
    int32_t unchanged;
};

// Relays gateway -> backend with error number 42 at least kRelaysPerThread
// times, and on until it has met the entry both present and absent.
DWORD RelayThread(void* arg) {
    Worker& w = *static_cast<Worker*>(arg);
    while (__atomic_load_n(w.go, __ATOMIC_ACQUIRE) == 0) Sleep(0);
    Message message;
    // Goes on past 3000 relays while one of the two states has not been seen, since a thread could
    // otherwise finish between two changes and prove nothing about the race. The upper bound ends
    // it in any case.
    while (w.relays < kRelaysAtMost && (w.relays < kRelaysPerThread || w.rewritten == 0 || w.unchanged == 0)) {
        // One Message is used for the thread's whole life; Set restores "old" and the counters for
        // each round.
        message.Set("backend", 1, true, 42, "old");
        if (w.module->bus->PostMsg(&message, w.father) != 0) ++w.notZero;
        const char* text = message.text.text[0];
        // The main thread swaps the entry all the time, so either table text is right, as is "old"
        // while the entry is missing.
        if (Equal(text, kFortyTwo) || Equal(text, kFortyTwoLonger)) {
            ++w.rewritten;
        } else if (Equal(text, "old")) {
            ++w.unchanged;
        } else {
            ++w.badText;
        }
        // Added up before the next Set clears it. The backend accepts each post, so the sum must
        // stay 0.
        w.released += message.releases;
        ++w.relays;
    }
    // The last access to shared data, made after the counters are final. The release order pairs
    // with the acquire load in the loop that waits for `running` to reach 0.
    __atomic_fetch_sub(w.running, 1, __ATOMIC_RELEASE);
    return 0;
}

void RelayWhileTheTableChanges(const Module& m, Endpoint& father, Endpoint& backend) {
    // The backend has already had posts from the earlier cases; the difference from this count is
    // what the threads delivered.
    const int32_t posted = backend.Posts();
    int32_t go = 0;
    int32_t running = 0;
    Worker workers[kThreads] = {};
    HANDLE threads[kThreads] = {};
    for (int i = 0; i < kThreads; ++i) {
        workers[i].module = &m;
        workers[i].father = &father;
        workers[i].go = &go;
        workers[i].running = &running;
        threads[i] = CreateThread(nullptr, 0, RelayThread, &workers[i], 0, nullptr);
        CHECK(threads[i] != nullptr);
        // A plain increment is enough: the threads spin on `go` and do not touch `running` until
        // the release store below has published the final number.
        if (threads[i] != nullptr) ++running;
    }
    __atomic_store_n(&go, 1, __ATOMIC_RELEASE);
    // Operators' changes while the threads relay: the entry with two texts of
    // different lengths, then none.
    int32_t rounds = 0;
    int32_t refused = 0;
    // Keeps changing the table for as long as a thread relays, so changes and relays overlap to
    // the end. Each round leaves the entry absent, which restores the configured table.
    while (__atomic_load_n(&running, __ATOMIC_ACQUIRE) != 0) {
        Answer added, replaced, removed;
        Request add(3, "42", kFortyTwo);
        Request replace(3, "42", kFortyTwoLonger);
        Request remove(4, "42");
        // Adds 1 when either the result or the answer's text is wrong. Failures are summed and
        // checked once after the loop, which keeps the checks out of the rounds.
        refused += !(m.manager->ProcessRequest(&add, &added) == 0 && Equal(added.values, "'successful'"));
        refused += !(m.manager->ProcessRequest(&replace, &replaced) == 0 && Equal(replaced.values, "'successful'"));
        refused += !(m.manager->ProcessRequest(&remove, &removed) == 0 && Equal(removed.values, "'successful'"));
        ++rounds;
    }
    CHECK_INT(refused, 0);
    bool ended = true;
    for (int i = 0; i < kThreads; ++i) {
        if (threads[i] == nullptr) continue;
        // A deadline, so that a hang fails the check instead of the test run.
        const DWORD waited = WaitForSingleObject(threads[i], 60000);
        Check(waited == kWaitObject0, __LINE__, "a relaying thread ended within 60 s");
        ended = ended && waited == kWaitObject0;
        if (waited == kWaitObject0) CloseHandle(threads[i]);
    }
    // Going on is impossible here: a running thread holds pointers to `workers`, `go` and
    // `running` in this stack frame, which would vanish on return. So the process ends at once.
    if (!ended) {
        Line out;
        out.Add("msvc_host: relaying threads still running; stopping here");
        out.Write();
        ExitProcess(1);
    }
    int32_t relays = 0;
    for (const Worker& w : workers) {
        // A thread that could not be started leaves its counters at zero; it passes these three
        // checks but fails the one on both states.
        CHECK_INT(w.notZero, 0);
        CHECK_INT(w.badText, 0);
        CHECK_INT(w.released, 0);
        // Met the entry present and absent (or ran out its bound of relays).
        CHECK(w.rewritten > 0 && w.unchanged > 0);
        relays += w.relays;
    }
    // No relay may be lost or doubled: the backend's posts must equal the sum over the threads
    // exactly.
    CHECK_INT(backend.Posts() - posted, relays);
    // The sender alone is compared, since `last` points to a message on the stack of a thread that
    // has ended.
    CHECK(backend.lastSender == m.bus);
    Line out;
    out.Add("msvc_host: ")
        .AddInt(relays)
        .Add(" relays on ")
        .AddInt(kThreads)
        .Add(" threads during ")
        .AddInt(rounds * 3)
        .Add(" table changes");
    out.Write();
}

// --- The run -----------------------------------------------------------------

// The argument: the command line after the program's own name.
const wchar_t* Argument(wchar_t* line) {
    // Skips the program's name: up to the closing quote if it is quoted, otherwise up to the first
    // blank or tab. For `"C:\my dir\msvc_host.exe" "a b.dll"` the result is `a b.dll`.
    if (*line == L'"') {
        ++line;
        while (*line != 0 && *line != L'"') ++line;
        if (*line != 0) ++line;
    } else {
        while (*line != 0 && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    if (*line == L'"') {
        // Ends the argument by overwriting its closing quote in the process's own command line,
        // into which the result points. An unquoted argument is taken to the end of the line,
        // blanks included.
        wchar_t* end = ++line;
        while (*end != 0 && *end != L'"') ++end;
        *end = 0;
    }
    return line;
}

// ExitProcess does not return, which is why callers use a pointer after testing it without a
// return of their own. It skips the summary and gives status 2, whatever failed before.
void Stop(const char* why) {
    Line out;
    out.Add("msvc_host: ").Add(why);
    out.Write();
    ExitProcess(2);
}

// The module's library and its four exports.
struct Library {
    // The function pointers are valid while the DLL stays loaded, that is until Run calls
    // FreeLibrary.
    HANDLE dll;
    InfoFn info;
    InitFn init;
    InstanceFn instance;
    DependFn depend;
};

// Loads the DLL named on the command line and checks its exports and record.
Library Load() {
    const wchar_t* path = Argument(GetCommandLineW());
    if (*path == 0) Stop("usage: msvc_host.exe <module DLL>");
    Library library = {};
    library.dll = LoadLibraryW(path);
    if (library.dll == nullptr) Stop("the module DLL did not load");
    // The exports are found by their plain names and cast to the types in abi.h. Nothing verifies
    // signature or calling convention, so a change there must match the DLL.
    library.info = reinterpret_cast<InfoFn>(GetProcAddress(library.dll, "GetChgErrInfoInfo"));
    library.init = reinterpret_cast<InitFn>(GetProcAddress(library.dll, "GetChgErrInfoInit"));
    library.instance = reinterpret_cast<InstanceFn>(GetProcAddress(library.dll, "GetChgErrInfoInstance"));
    library.depend = reinterpret_cast<DependFn>(GetProcAddress(library.dll, "GetChgErrInfoDependSvr"));
    // The four are tested together before the first is called, as CheckExportsAndRecord uses them
    // without testing again.
    if (library.info == nullptr || library.init == nullptr || library.instance == nullptr ||
        library.depend == nullptr) {
        Stop("an export is missing");
    }
    CheckExportsAndRecord(library.dll, library.info, library.init, library.instance, library.depend);
    return library;
}

// A new service and its facets, checked.
Module MakeService(InstanceFn instance) {
    Module m = {};
    m.service = instance();
    if (m.service == nullptr) Stop("GetChgErrInfoInstance gave no service");
    void* out = nullptr;
    CHECK_INT(m.service->QueryInterface("com.quarnel.tiber.messageservice", &out), 1);
    // The cast from void* is right only because QueryInterface writes the address of the very
    // facet that was named; a cast between facets would need an adjustment the host cannot know.
    m.bus = static_cast<IMessageService*>(out);
    CHECK_INT(m.service->QueryInterface("com.quarnel.tiber.IoC", &out), 1);
    m.ioc = static_cast<IIoC*>(out);
    CHECK_INT(m.service->QueryInterface("com.quarnel.tiber.Manager", &out), 1);
    m.manager = static_cast<IManager*>(out);
    if (m.bus == nullptr || m.ioc == nullptr || m.manager == nullptr) Stop("a facet is missing");
    // Needs a service just made: CheckFacets also looks at the service's name, which Configure
    // sets later.
    CheckFacets(m);
    return m;
}

// Configuration: the common section and the module's own, with its
// transforms (two entries without a text or a number, skipped).
struct Configuration {
    // Links the nodes by address, which is why the object cannot be copied: a copy's lists would
    // lead into the original. It must stay alive as long as the service, which holds references to
    // `plugin` and `pub`.
    Configuration() {
        appInfo.Attr("AppName", "msvc").Attr("AppID", "4711").Attr("SvrName", "bus").Attr("SvrID", "1");
        pub.Child(appInfo);
        args.Attr("thread_num", "4");
        t1.Attr("errno", "1001").Attr("error_info", "The account is locked");
        // The leading blank here and the plus sign in t4 test how numbers are read; they must come
        // out as -5 and 7.
        t2.Attr("errno", " -5").Attr("error_info", "negative");
        // Number 7 without a text, placed before the complete entry for 7: skipping it must not
        // keep t4 from being loaded.
        t3.Attr("errno", "7");
        t4.Attr("errno", "+7").Attr("error_info", "seven");
        t5.Attr("error_info", "no number");
        transforms.Child(t1).Child(t2).Child(t3).Child(t4).Child(t5);
        plugin.Child(args).Child(transforms);
    }
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    Node pub{"pub"}, appInfo{"AppInfo"};
    Node plugin{"plugin"}, args{"args"}, transforms{"transforms"};
    Node t1{"t"}, t2{"t"}, t3{"t"}, t4{"t"}, t5{"t"};
    // Offered under a section name the module does not use, to see that it takes no reference to
    // it.
    Node stray{"stray"};
    Factory factory;
};

// Hands the service its configuration and factory, and a name.
void Configure(const Module& m, Configuration& c, DependFn depend) {
    // Each offer is answered with 1, even that of the unknown section. Only the reference counts
    // tell which nodes were kept: one each for `plugin` and `pub`, none for `stray`.
    CHECK_INT(m.ioc->SetConfigObject("plugin", &c.plugin), 1);
    CHECK_INT(m.ioc->SetConfigObject("pub", &c.pub), 1);
    CHECK_INT(m.ioc->SetConfigObject("other", &c.stray), 1);
    CHECK_INT(c.plugin.addRefs, 1);
    CHECK_INT(c.pub.addRefs, 1);
    CHECK_INT(c.stray.addRefs, 0);
    // The service is handed over under the identifier that the module's own export names, as a
    // host would do it. Receiving the factory must not yet make a queue.
    CHECK_INT(m.ioc->SetDependService(depend(nullptr), &c.factory), 1);
    CHECK_INT(c.factory.calls, 0);

    char longName[301];
    // A running alphabet, so a name cut at the wrong place or shifted differs from the expected
    // text.
    for (int i = 0; i < 300; ++i) longName[i] = static_cast<char>('a' + i % 26);
    longName[300] = 0;
    m.bus->SetServiceName(longName);
    // The name is cut to 261 characters, not refused. The same buffer, shortened at 261, then
    // serves as the expected text.
    CHECK_INT(static_cast<int64_t>(Length(m.bus->GetServiceName())), 261);
    longName[261] = 0;
    CHECK_TEXT(m.bus->GetServiceName(), longName);
    // A shorter name must replace the long one completely, with no remainder behind it.
    m.bus->SetServiceName("rewriter");
    CHECK_TEXT(m.bus->GetServiceName(), "rewriter");
}

// The management functions of a service just made, before any change.
void CheckFunctions(const Module& m) {
    MANAGE(m.manager, Request(0), "function_id:S|function_name:S",
           "0|'mf_GetFuncList'|1|'GetMsgsInQ'|2|'mf_GetTransformTable'|3|'mf_AddTransformItem'|"
           "4|'mf_RemoveTransformItem'|5|'mf_GetMonitorInfo'|6|'mf_GetAllPipes'");
    MANAGE(m.manager, Request(1), "MsgInQ:S|MaxMsgInQ:S|DealedMsgs:S", "");
    MANAGE(m.manager, Request(2), kTableColumns, kLoadedTable);
    MANAGE(m.manager, Request(5), kMonitorColumns, "0|0");
    MANAGE(m.manager, Request(6), kPipeColumns, "");
    // Identifiers just past either end of the list, which runs from 0 to 6, are refused with -1.
    MANAGE(m.manager, Request(7), "", "", -1);
    MANAGE(m.manager, Request(-1), "", "", -1);
}

// The services around the module, and the calls the module makes on them.
struct Neighbours {
    // The copy operations are deleted because `all` and the endpoints' log pointers refer to
    // members of this very object.
    Neighbours() = default;
    Neighbours(const Neighbours&) = delete;
    Neighbours& operator=(const Neighbours&) = delete;

    CallLog calls;
    Endpoint gateway{"gateway", &calls}, backend{"backend", &calls}, audit{"audit", &calls};
    Endpoint ospf{"ospf", &calls}, stranger{"stranger", &calls};
    Endpoint* const all[5] = {&gateway, &backend, &audit, &ospf, &stranger};
    static constexpr int kCount = 5;
};

// Pipes: gateway/backend and gateway/audit; a child named "ospf" is never
// taken.
void Wire(const Module& m, Neighbours& n) {
    // Offered first, together with a father, so that a module that took this child would show a
    // pipe in the listing two lines on.
    CHECK_INT(m.bus->SetChild(&n.ospf), 0);
    CHECK_INT(m.bus->SetFather(&n.gateway), 0);
    MANAGE(m.manager, Request(6), kPipeColumns, "");
    CHECK_INT(m.bus->SetChild(&n.backend), 0);
    CHECK_INT(m.bus->SetFather(&n.gateway), 0);
    CHECK_INT(m.bus->SetChild(&n.audit), 0);
    CHECK_INT(m.bus->SetFather(&n.gateway), 0);
    // Pipes are numbered from 0 in the order they were made, and one father may appear in several
    // of them.
    MANAGE(m.manager, Request(6), kPipeColumns, "0|'gateway'|'backend'|1|'gateway'|'audit'");
    CHECK_TEXT(n.calls.text, "");
}

// Needs the pipes from Wire and counters still at zero. Text is replaced only when item 3 is 1,
// item 19 exists and its number is in the table; the untouched cases break one of these conditions
// each.
void RelayCases(const Module& m, Neighbours& n) {
    // A message from a child goes to its father whatever destination it names, as the one to
    // "anyone" shows. One from a father goes to the child whose name matches, and a sender in no
    // pipe reaches nobody.
    const RelayCase relays[] = {
        // Rewritten, both ways.
        {&n.gateway, "backend", 1, true, 1001, &n.backend, "The account is locked", __LINE__},
        {&n.backend, "anyone", 1, true, -5, &n.gateway, "negative", __LINE__},
        {&n.audit, "", 1, true, 7, &n.gateway, "seven", __LINE__},
        // Passed on untouched.
        {&n.gateway, "audit", 0, true, 1001, &n.audit, "keep", __LINE__},
        {&n.gateway, "audit", 2, true, 1001, &n.audit, "keep", __LINE__},
        {&n.gateway, "backend", 1, false, 1001, &n.backend, "keep", __LINE__},
        {&n.gateway, "backend", 1, true, 4242, &n.backend, "keep", __LINE__},
        // The destination name is compared exactly.
        {&n.gateway, "Backend", 1, true, 1001, nullptr, "keep", __LINE__},
        {&n.gateway, "nobody", 1, true, 1001, nullptr, "keep", __LINE__},
        {&n.stranger, "backend", 1, true, 1001, nullptr, "keep", __LINE__},
    };
    for (const RelayCase& c : relays) Relay(m, n.all, n.kCount, c);
    // The three rows with a null destination give the 3; messages passed on unchanged do not
    // count.
    MANAGE(m.manager, Request(5), kMonitorColumns, "0|3");
    // A refused post: counted, and the message released by the rewriter.
    n.audit.answer = 5;
    // The text has already been rewritten when the destination refuses, so the released message
    // carries the table's text and not "keep".
    Relay(m, n.all, n.kCount, {&n.gateway, "audit", 1, true, 1001, &n.audit, "The account is locked", __LINE__});
    // Put back so that the audit endpoint accepts posts again; the refusal belongs to this one
    // case.
    n.audit.answer = 0;
    MANAGE(m.manager, Request(5), kMonitorColumns, "1|3");
}

// The table through the management functions, and the relays that read it.
void ChangeTable(const Module& m, Neighbours& n) {
    MANAGE(m.manager, Request(3, "42", "forty-two"), kResultColumn, "'successful'");
    // The new entry takes its place by number, between 7 and 1001, and not at the end.
    MANAGE(m.manager, Request(2), kTableColumns, "-5|'negative'|7|'seven'|42|'forty-two'|1001|'The account is locked'");
    Relay(m, n.all, n.kCount, {&n.gateway, "backend", 1, true, 42, &n.backend, "forty-two", __LINE__});
    // Adding a number that exists replaces its text, and the very next relay uses it.
    MANAGE(m.manager, Request(3, "42", "XLII"), kResultColumn, "'successful'");
    Relay(m, n.all, n.kCount, {&n.gateway, "backend", 1, true, 42, &n.backend, "XLII", __LINE__});
    MANAGE(m.manager, Request(3, "42", ""), kResultColumn, "'invalid parameter'");
    MANAGE(m.manager, Request(3, nullptr, "x"), kResultColumn, "'invalid parameter'");
    MANAGE(m.manager, Request(4, "42"), kResultColumn, "'successful'");
    // Removing a number that is not in the table counts as success, so an operator can repeat a
    // removal.
    MANAGE(m.manager, Request(4, "999"), kResultColumn, "'successful'");
    MANAGE(m.manager, Request(4, ""), kResultColumn, "'invalid parameter'");
    Relay(m, n.all, n.kCount, {&n.gateway, "backend", 1, true, 42, &n.backend, "keep", __LINE__});
    // The table must be back in its configured state here: the threads that follow expect number
    // 42 to be absent between changes.
    MANAGE(m.manager, Request(2), kTableColumns, kLoadedTable);
}

// A second service shares nothing with the first.
void CheckSecondService(const Module& m, InstanceFn instance) {
    // Made while the first service is configured and has counted "1|3"; a counter shared between
    // services would show in the "0|0" expected below.
    IKnown* other = instance();
    CHECK(other != nullptr && other != m.service);
    if (other == nullptr) return;
    void* otherManager = nullptr;
    CHECK_INT(other->QueryInterface("com.quarnel.tiber.Manager", &otherManager), 1);
    CHECK(otherManager != nullptr && otherManager != m.manager);
    if (otherManager != nullptr) {
        MANAGE(static_cast<IManager*>(otherManager), Request(2), kTableColumns, "");
        MANAGE(static_cast<IManager*>(otherManager), Request(5), kMonitorColumns, "0|0");
    }
    CHECK_INT(other->Release(), 1);
}

// Shut-down: stop, hand the neighbours back to each other; relays after it
// find no pipe.
void ShutDown(const Module& m, Neighbours& n) {
    // Relays stop being possible only once the pipes are gone; the call log is cleared afterwards
    // so that it holds JoinNeighbours' calls alone.
    CHECK_INT(m.manager->Control(2, 0, 0), 1);
    n.calls.Clear();
    CHECK_INT(m.bus->JoinNeighbours(), 0);
    // For each pipe, in order, the father first gets the child and then the child gets the father,
    // so they can talk directly without the rewriter.
    CHECK_TEXT(
        n.calls.text,
        "gateway.SetChild(backend) backend.SetFather(gateway) gateway.SetChild(audit) audit.SetFather(gateway) ");
    MANAGE(m.manager, Request(6), kPipeColumns, "");
    n.calls.Clear();
    CHECK_INT(m.bus->JoinNeighbours(), 0);
    CHECK_TEXT(n.calls.text, "");
    Relay(m, n.all, n.kCount, {&n.gateway, "backend", 1, true, 1001, nullptr, "keep", __LINE__});
    // The relay above found no pipe and raised the second count from 3 to 4, so the counters
    // outlive the pipes.
    MANAGE(m.manager, Request(5), kMonitorColumns, "1|4");
}

int Run() {
    const Library library = Load();
    const Module m = MakeService(library.instance);
    // Declared here so that it lives beyond the service's release and the DLL's unloading; the
    // service keeps references to its nodes.
    Configuration config;
    Configure(m, config, library.depend);

    // Comes after Configure, because initialisation reads the configuration. 0 is success, as a
    // null service gave 1.
    CHECK_INT(library.init(m.service, nullptr), 0);
    // No worker pool: no queue was made, so none is reported.
    CHECK_INT(config.factory.calls + config.factory.queue.calls, 0);
    CHECK_INT(config.plugin.releases + config.pub.releases, 0);
    CheckFunctions(m);

    Neighbours n;
    Wire(m, n);
    CHECK_INT(m.manager->Control(1, 0, 0), 1);
    CHECK_INT(m.manager->Control(3, 0, 0), 1);
    CHECK_INT(m.manager->Control(4, 0, 0), 1);
    CHECK_INT(m.manager->Control(5, 0, 0), 1);
    RelayCases(m, n);
    ChangeTable(m, n);
    RelayWhileTheTableChanges(m, n.gateway, n.backend);
    // Each round of the threaded part ends with a removal, so the configured table must be back.
    MANAGE(m.manager, Request(2), kTableColumns, kLoadedTable);
    // Unchanged since RelayCases: the thousands of relays in between were neither refused nor
    // without a destination.
    MANAGE(m.manager, Request(5), kMonitorColumns, "1|3");
    CheckSecondService(m, library.instance);
    ShutDown(m, n);

    // Must precede FreeLibrary, since the service's vtables and code lie in the DLL. The pointers
    // in `m` and `library` must not be used after the unloading.
    CHECK_INT(m.service->Release(), 1);
    CHECK_INT(config.plugin.releases + config.pub.releases, 0);
    CHECK(FreeLibrary(library.dll) != 0);

    Line summary;
    // Read without atomics, as the relaying threads have ended by now.
    summary.Add("msvc_host: ").AddInt(g_checks).Add(" checks, ").AddInt(g_failures).Add(" failed");
    summary.Write();
    return g_failures == 0 ? 0 : 1;
}

}  // namespace

// The entry point (lld-link /entry:HostMain): no C runtime runs before it.
extern "C" void HostMain() {
    // Without a runtime nobody takes a return value from here, so the status is passed to
    // ExitProcess. No dynamic initialisers run either, so globals in this program must be
    // initialised by constants.
    ExitProcess(static_cast<unsigned>(Run()));
}
