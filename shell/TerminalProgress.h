#pragma once

#include <ostream>
#include <string>

namespace ozmGUI {

// A conversion's progress on the terminal the viewer was started from, as one line that is
// written over ("velk: converting step 3/32 (9 %)  flow_0003.nrrd") and cleared at the end.
// Nothing is written when the stream is no terminal (a file, a pipe), so logs stay clean.
class TerminalProgress
{
public:
    TerminalProgress(std::ostream& out, bool terminal) : m_out(out), m_bTerminal(terminal) {}

    // `done` of `total` steps converted; `file` names the one being read now ("" at the end).
    void update(int done, int total, const std::string& file);
    // Clears the line (the conversion ended, whichever way).
    void finish();

    static const std::size_t kWidth = 79;

private:
    std::ostream& m_out;
    bool m_bTerminal;
    bool m_bShown = false;
};

} // namespace ozmGUI
