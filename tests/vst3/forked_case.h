#pragma once

#include <functional>
#include <string>

// Runs one case in a child process of its own, so that a crash, an abort or a hang ends
// only the child. The child prints what failed through report(); the parent gathers it.
struct ForkedResult
{
    bool passed = false;
    std::string text;   // the child's failures, or how it ended
};

class CaseReport
{
public:
    void check (bool holds, const std::string& what);
    bool failed() const { return ! failures.empty(); }
    const std::string& text() const { return failures; }

private:
    std::string failures;
};

ForkedResult runForked (const std::function<void (CaseReport&)>& body, int timeLimitSeconds);
