#include "shell/TerminalProgress.h"

#include <algorithm>

namespace ozmGUI {

void TerminalProgress::update(int done, int total, const std::string& file)
{
    if (!m_bTerminal || total <= 0) return;
    const int step = std::min(done + (done < total ? 1 : 0), total);
    const int percent = done * 100 / total;
    std::string line = "velk: converting step " + std::to_string(step) + "/" + std::to_string(total) + " (" +
                       std::to_string(percent) + " %)";
    if (!file.empty()) line += "  " + file;
    if (line.size() > kWidth) line = line.substr(0, kWidth - 3) + "...";
    m_out << '\r' << line << std::string(kWidth - line.size(), ' ') << std::flush;
    m_bShown = true;
}

void TerminalProgress::finish()
{
    if (!m_bShown) return;
    m_out << '\r' << std::string(kWidth, ' ') << '\r' << std::flush;
    m_bShown = false;
}

} // namespace ozmGUI
