#pragma once

#include "platform/Dialogs.h"

#include <deque>
#include <string>
#include <vector>

// Dialogs for tests: records every dialog shown and answers questions from a queue. Installs
// itself on construction and restores the silent default on destruction.
class FakeDialogs : public platform::IDialogs {
public:
    struct Shown {
        enum class Form { Message, Plain, YesNo, OkCancel } form = Form::Message;
        platform::DialogKind kind = platform::DialogKind::Information;
        std::string title;
        std::string text;
    };

    FakeDialogs() { platform::SetDialogs(this); }
    ~FakeDialogs() override { platform::SetDialogs(nullptr); }
    FakeDialogs(const FakeDialogs&) = delete;
    FakeDialogs& operator=(const FakeDialogs&) = delete;

    // The answer to the next question; questions beyond the queue get `defaultAnswer`.
    void setNextAnswer(bool answer) { answers.push_back(answer); }

    void ShowMessage(platform::DialogKind kind, const std::string& title, const std::string& text) override
    {
        shown.push_back({Shown::Form::Message, kind, title, text});
    }
    void ShowPlain(const std::string& text) override
    {
        shown.push_back({Shown::Form::Plain, platform::DialogKind::Information, "", text});
    }
    bool AskYesNo(platform::DialogKind kind, const std::string& title, const std::string& text) override
    {
        shown.push_back({Shown::Form::YesNo, kind, title, text});
        return nextAnswer();
    }
    bool AskOkCancel(platform::DialogKind kind, const std::string& title, const std::string& text) override
    {
        shown.push_back({Shown::Form::OkCancel, kind, title, text});
        return nextAnswer();
    }

    std::vector<Shown> shown;
    bool defaultAnswer = false;

private:
    bool nextAnswer()
    {
        if (answers.empty())
            return defaultAnswer;
        bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<bool> answers;
};
