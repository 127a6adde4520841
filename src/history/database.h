#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

// A thin owner of SQLite handles, for the history store alone.
namespace tovik::history::detail {

class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(Statement&& other) noexcept : statement_(other.statement_) { other.statement_ = nullptr; }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }

    void bind(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    void bind(int index, std::string_view text) {
        sqlite3_bind_text(statement_, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    void bindBlob(int index, std::string_view bytes) {
        sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_STATIC);
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(statement_); }
    void reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

    int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string text(int column) const;
    std::string_view bytes(int column) const;
    bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

class Connection {
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens `uri` (a "file:" URI) with these SQLITE_OPEN_* flags; the result
    // code. The busy limit is set on success.
    int open(const std::string& uri, int flags, int busyLimitMs);
    void close();
    explicit operator bool() const { return db_ != nullptr; }
    sqlite3* get() const { return db_; }

    int exec(const char* sql);
    // Prepares one statement; on failure the Statement is empty and
    // `*code` (when given) holds the error.
    Statement prepare(const char* sql, int* code = nullptr);
    // The error message of the last failed call, one line.
    std::string message() const;

private:
    sqlite3* db_ = nullptr;
};

// A "file:" URI for a path, with query parameters ("mode=ro&immutable=1"),
// the path's reserved characters percent-encoded.
std::string fileUri(const std::string& path, const std::string& query);

// Whether an error code says the file's content is damaged (not a
// database, or a database whose structure is broken), as opposed to a
// failure of access, space or locking.
bool isDamage(int code);

// A one-line reason for an error code, in the store's words.
std::string reason(int code, const std::string& sqliteMessage);

}  // namespace tovik::history::detail
