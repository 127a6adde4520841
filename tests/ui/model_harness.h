#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "demo/demo_data.h"
#include "model/tovik_model.h"
#include "records/records.h"

namespace tovik::testing {

// The day the view tests' clock reads.
inline constexpr const char* kToday = "2026-12-15";

// The demo day, dated `date`.
inline Day fixedDemoDay(const std::string& date = kToday) {
    Day day = demo::demoDay();
    day.date = date;
    return day;
}

// A model's services for view tests: the clock reads `today`, loads answer
// with `days` and `statement` (and wait while `holdLoads` is set), and the
// clipboard is a list. Leaving the scope lets held loads go and waits for
// them, so no load outlives the test.
struct ModelHarness {
    std::string today;
    std::map<std::string, Day> days;
    // What a day's load says beside its result, by date (the history's problems).
    std::map<std::string, std::string> notes;
    std::optional<Statement> statement;
    std::vector<QString> clipboard;
    std::atomic<bool> holdLoads{false};
    std::atomic<int> dayLoads{0};
    std::atomic<int> statementLoads{0};

    explicit ModelHarness(std::string todayName) : today(std::move(todayName)) {}

    model::Services services() {
        model::Services s;
        s.day = [this](const std::string& date, model::LoadControl& control) {
            ++dayLoads;
            while (holdLoads) QThread::msleep(5);
            if (auto note = notes.find(date); note != notes.end()) control.note = note->second;
            auto found = days.find(date);
            return found != days.end() ? found->second : Day::empty(date);
        };
        s.statement = [this](const std::string& from, const std::string& to, model::LoadControl&) {
            ++statementLoads;
            while (holdLoads) QThread::msleep(5);
            return statement.value_or(Statement{from, to, {}, Activity{}});
        };
        s.today = [this] { return today; };
        s.putOnClipboard = [this](const QString& text) { clipboard.push_back(text); };
        return s;
    }

    ~ModelHarness() {
        holdLoads = false;
        model::TovikModel::loadPool().waitForDone();
    }
};

}  // namespace tovik::testing
