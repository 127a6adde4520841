/*
 * Gives SQLite connections and prepared statements move-only owners, and turns paths into URIs and
 * result codes into words. A Connection is opened first and then prepares the Statements that
 * bind, step and read rows. Failures come back as codes, which isDamage and reason sort by their
 * primary part. The text from message() belongs to the connection's latest call, so it is taken
 * before a rollback or close.
 */
#include "history/database.h"

namespace tovik::history::detail {

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = other.statement_;
        other.statement_ = nullptr;
    }
    return *this;
}

std::string Statement::text(int column) const {
    // Fetched before its size is asked: this call may convert the value to UTF-8, and the byte
    // count must be that of the converted text.
    const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (!chars) return {};
    return std::string(chars, size_t(sqlite3_column_bytes(statement_, column)));
}

// The view points into SQLite's own memory and ends with the next step, reset or finalize, so
// fetchBlob copies or decompresses it before resetting.
std::string_view Statement::bytes(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    if (!data) return {};
    return std::string_view(data, size_t(sqlite3_column_bytes(statement_, column)));
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

namespace {

// SQLite counts the memory it holds under one lock of the whole process,
// taken on every allocation: threads reading blobs at once, each on its own
// connection, spent most of their time waiting for it. The count is not
// used, so it is switched off before SQLite starts (a process where SQLite
// has started already keeps it).
void configureOnce() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

}  // namespace

int Connection::open(const std::string& uri, int flags, int busyLimitMs) {
    configureOnce();
    close();
    // NOMUTEX leaves out SQLite's own lock on the connection: two threads must not use one at
    // once.
    int code = sqlite3_open_v2(uri.c_str(), &db_, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // A failed open usually still leaves a handle to release; its message goes with it, so
        // callers have only the code.
        close();
        return code;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busyLimitMs);
    return SQLITE_OK;
}

void Connection::close() {
    // With statements still unfinalized, the v2 close puts off the real closing until the last of
    // them is gone.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

int Connection::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

Statement Connection::prepare(const char* sql, int* code) {
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    if (code) *code = result;
    if (result != SQLITE_OK) {
        sqlite3_finalize(statement);
        return Statement();
    }
    return Statement(statement);
}

std::string Connection::message() const {
    std::string text = db_ ? sqlite3_errmsg(db_) : "out of memory";
    for (auto& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string fileUri(const std::string& path, const std::string& query) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7f) {
            // A blank (0x20) becomes "%20"; '%' itself is encoded too, so that decoding gives back
            // the exact path.
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        } else {
            uri += char(c);
        }
    }
    if (!query.empty()) uri += "?" + query;
    return uri;
}

bool isDamage(int code) {
    // Extended codes keep the primary one in the low byte: 267 (SQLITE_CORRUPT_VTAB) & 0xff is 11,
    // SQLITE_CORRUPT.
    int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_FORMAT;
}

std::string reason(int code, const std::string& sqliteMessage) {
    switch (code & 0xff) {
    case SQLITE_FULL: return "the disk is full";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "another Tovik held it for too long";
    case SQLITE_READONLY: return "it is read-only";
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN: return "it cannot be opened (" + sqliteMessage + ")";
    case SQLITE_NOTADB: return "it is not a database";
    case SQLITE_CORRUPT: return "it is damaged (" + sqliteMessage + ")";
    case SQLITE_NOMEM: return "out of memory";
    default: return sqliteMessage;
    }
}

}  // namespace tovik::history::detail
