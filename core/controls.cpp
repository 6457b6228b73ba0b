#include "core/controls.h"

#include <algorithm>

namespace tw {

namespace {
using K = ControlKind;
using P = ControlPage;
using F = ControlFont;

// The window's controls in table order, which is also the tab order.
const std::vector<ControlSpec> kLayout = {
    {"标签11", K::Label, "ws链接地址", 8, 9, 97, 32, P::Window, false, F::Song14, false},
    {ControlModel::kAddressBox, K::ComboBox, "", 111, 12, 673, 24, P::Window, false, F::Kai16, false},
    {ControlModel::kConnectButton, K::Button, "连接", 4, 43, 104, 40, P::Window, false, F::Kai16, false},
    {ControlModel::kStopButton, K::Button, "停止", 116, 43, 104, 40, P::Window, false, F::Kai16, false},
    {"标签2", K::Label, "发送内容/转换内容 ... ...", 233, 47, 287, 32, P::Window, false, F::Song14, false},
    {ControlModel::kSendBox, K::EditMulti, "123", 5, 93, 779, 155, P::Window, false, F::Default, false},
    {ControlModel::kSendTextButton, K::Button, "发送消息", 3, 253, 104, 40, P::Window, false, F::Kai16, false},
    {ControlModel::kSendBinaryButton, K::Button, "发送binary字节消息(填十六进制文本即可)", 113, 253, 431, 40,
     P::Window, false, F::Kai16, false},
    {ControlModel::kTabs, K::TabControl, "", 8, 302, 776, 314, P::Window, false, F::TabSong19, false},
    {"标签6", K::Label, "房间ID", 8, 35, 97, 32, P::Function, false, F::Song14, false},
    {ControlModel::kRoomIdBox, K::EditSingle, "21394556", 112, 35, 161, 35, P::Function, false, F::Kai16, true},
    {ControlModel::kBilibiliButton, K::Button, "哔哩哔哩弹屏一键监控", 288, 32, 104, 40, P::Function, false,
     F::Kai16, false},
    {ControlModel::kPinduoduoButton, K::Button, "拼多多直播人气", 400, 32, 104, 40, P::Function, false, F::Kai16, false},
    {"标签8", K::Label, "房间ID", 8, 91, 97, 32, P::Function, false, F::Song14, false},
    {ControlModel::kDouyuRoomIdBox, K::EditSingle, "73965", 112, 91, 161, 35, P::Function, false, F::Kai16, true},
    {ControlModel::kDouyuButton, K::Button, "斗鱼弹屏一键监控", 288, 88, 104, 40, P::Function, false,
     F::Kai16, false},
    {ControlModel::kHexToTextButton, K::Button, "16进制转文本", 8, 32, 128, 40, P::Helper, false, F::Kai16, false},
    {ControlModel::kHexToByteListButton, K::Button, "16进制转字节集", 144, 32, 144, 40, P::Helper, false, F::Kai16, false},
    {ControlModel::kLengthLabel, K::Label, "文本长度：\r\n字节长度：", 8, 80, 264, 32, P::Helper, false, F::Song14, false},
    {ControlModel::kLogPane, K::EditMulti, "", 792, 6, 628, 618, P::Window, false, F::Kai16, true},
    {"标签4", K::Label, "用户账号", 848, 472, 69, 32, P::Window, true, F::Kai16, false},
    // The account and password boxes are hidden and read by nothing; no
    // account or password ships with the program.
    {"编辑框1", K::EditSingle, "", 926, 472, 234, 35, P::Window, true, F::Kai16, true},
    {"标签1", K::Label, "用户密码", 848, 520, 69, 32, P::Window, true, F::Kai16, false},
    {"编辑框2", K::EditSingle, "", 926, 520, 234, 35, P::Window, true, F::Kai16, true},
};
}  // namespace

const std::vector<ControlSpec>& ControlModel::layout() { return kLayout; }

const ControlSpec* ControlModel::find(std::string_view name) {
    for (const auto& layoutRow : kLayout)
        if (name == layoutRow.name) return &layoutRow;
    return nullptr;
}

ControlModel::ControlModel() {
    m_controls.reserve(kLayout.size());
    for (const auto& layoutRow : kLayout) {
        Control c;
        c.name = layoutRow.name;
        c.kind = layoutRow.kind;
        c.text = utf8ToGbk(layoutRow.startText);
        m_controls.push_back(std::move(c));
    }
    m_caption = "";
}

ControlModel::Control* ControlModel::lookup(std::string_view name) {
    for (auto& c : m_controls)
        if (c.name == name) return &c;
    return nullptr;
}

const ControlModel::Control* ControlModel::lookup(std::string_view name) const {
    for (const auto& c : m_controls)
        if (c.name == name) return &c;
    return nullptr;
}

bool ControlModel::has(std::string_view name) const { return find(name) != nullptr; }

Text ControlModel::text(std::string_view name) const {
    std::lock_guard lock(m_mutex);
    if (name == kLogPane) return m_log.text();
    const Control* c = lookup(name);
    return c ? c->text : Text();
}

bool ControlModel::setText(std::string_view name, const Text& text) {
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        Control* c = lookup(name);
        if (!c) return false;
        if (name == kLogPane) {
            m_log.assign(text);
        } else {
            c->text = text;
        }
        for (auto* o : m_observers) o->textChanged(c->name, text);
        handler = c->onChanged;
    }
    if (handler) handler();
    return true;
}

bool ControlModel::setCaption(std::string_view name, const Text& caption) {
    std::lock_guard lock(m_mutex);
    Control* c = lookup(name);
    if (!c) return false;
    c->text = caption;
    for (auto* o : m_observers) o->textChanged(c->name, caption);
    return true;
}

void ControlModel::appendLogLine(const Text& line) {
    std::lock_guard lock(m_mutex);
    storeLogLineLocked(line);
    for (auto* o : m_observers) o->logAppended(line);
}

void ControlModel::appendLogLines(const Text* const* lines, std::size_t count) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < count; ++i) storeLogLineLocked(*lines[i]);
    for (auto* o : m_observers) o->logAppendedLines(lines, count);
}

void ControlModel::appendLog(const LogLine* lines, std::size_t count) {
    std::lock_guard lock(m_mutex);
    if (m_log.limit() != 0) {
        Text built;
        for (std::size_t i = 0; i < count; ++i) {
            if (lines[i].form == LogLine::Payload::None) {
                m_log.add(lines[i].head);
            } else {
                built.clear();
                lines[i].appendText(built);
                m_log.add(built);
            }
        }
    }
    m_logLines += count;
    for (auto* o : m_observers) o->logLinesAppended(lines, count);
}

void LogLine::appendText(Text& out) const {
    out.append(head);
    if (form == Payload::None) return;
    appendUtf8AsGbk(out, payload, form == Payload::Utf8WithoutZeros);
    out.append("\r\n", 2);
}

void ControlModelObserver::logLinesAppended(const LogLine* lines, std::size_t count) {
    // Reused per thread, so that a flood allocates nothing per line (the
    // observers run one after the other and never call back in).
    thread_local std::vector<Text> texts;
    thread_local std::vector<const Text*> pointers;
    if (texts.size() < count) texts.resize(count);
    pointers.clear();
    for (std::size_t i = 0; i < count; ++i) {
        texts[i].clear();
        lines[i].appendText(texts[i]);
        pointers.push_back(&texts[i]);
    }
    logAppendedLines(pointers.data(), count);
    // Do not hold a huge line's worth of memory for the rest of the run.
    for (std::size_t i = 0; i < count; ++i)
        if (texts[i].capacity() > (1u << 20)) Text().swap(texts[i]);
}

void ControlModel::storeLogLineLocked(const Text& line) {
    m_log.add(line);
    ++m_logLines;
}

void ControlModel::setLogTextLimit(std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    m_log.setLimit(bytes);
}

Text ControlModel::logText() const {
    std::lock_guard lock(m_mutex);
    return m_log.text();
}

std::size_t ControlModel::logLineCount() const {
    std::lock_guard lock(m_mutex);
    return m_logLines;
}

int ControlModel::addItem(std::string_view comboName, const Text& item) {
    std::lock_guard lock(m_mutex);
    Control* c = lookup(comboName);
    if (!c || c->kind != ControlKind::ComboBox) return -1;
    c->items.push_back(item);
    for (auto* o : m_observers) o->itemsChanged(c->name);
    return static_cast<int>(c->items.size()) - 1;
}

int ControlModel::itemCount(std::string_view comboName) const {
    std::lock_guard lock(m_mutex);
    const Control* c = lookup(comboName);
    return c ? static_cast<int>(c->items.size()) : 0;
}

std::vector<Text> ControlModel::items(std::string_view comboName) const {
    std::lock_guard lock(m_mutex);
    const Control* c = lookup(comboName);
    return c ? c->items : std::vector<Text>{};
}

bool ControlModel::selectItem(std::string_view comboName, int index) {
    std::lock_guard lock(m_mutex);
    Control* c = lookup(comboName);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return false;
    c->selected = index;
    c->text = c->items[static_cast<std::size_t>(index)];
    for (auto* o : m_observers) {
        o->itemsChanged(c->name);
        o->textChanged(c->name, c->text);
    }
    return true;
}

int ControlModel::selectedIndex(std::string_view comboName) const {
    std::lock_guard lock(m_mutex);
    const Control* c = lookup(comboName);
    return c ? c->selected : -1;
}

void ControlModel::setWindowCaption(const Text& caption) {
    std::lock_guard lock(m_mutex);
    m_caption = caption;
    for (auto* o : m_observers) o->windowCaptionChanged(caption);
}

Text ControlModel::windowCaption() const {
    std::lock_guard lock(m_mutex);
    return m_caption;
}

int ControlModel::currentPage() const {
    std::lock_guard lock(m_mutex);
    return m_page;
}

void ControlModel::setCurrentPage(int page) {
    std::lock_guard lock(m_mutex);
    m_page = page;
}

void ControlModel::onClick(std::string_view buttonName, std::function<void()> handler) {
    std::lock_guard lock(m_mutex);
    if (Control* c = lookup(buttonName); c && c->kind == ControlKind::Button) c->onClick = std::move(handler);
}

void ControlModel::onChanged(std::string_view editName, std::function<void()> handler) {
    std::lock_guard lock(m_mutex);
    if (Control* c = lookup(editName)) c->onChanged = std::move(handler);
}

bool ControlModel::click(std::string_view buttonName) {
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        const Control* c = lookup(buttonName);
        if (!c || c->kind != ControlKind::Button || !c->onClick) return false;
        handler = c->onClick;
    }
    handler();
    return true;
}

bool ControlModel::hasClickHandler(std::string_view buttonName) const {
    std::lock_guard lock(m_mutex);
    const Control* c = lookup(buttonName);
    return c && c->kind == ControlKind::Button && static_cast<bool>(c->onClick);
}

void ControlModel::addObserver(ControlModelObserver* observer) {
    std::lock_guard lock(m_mutex);
    m_observers.push_back(observer);
}

void ControlModel::waitForObservers() const { std::lock_guard lock(m_mutex); }

void ControlModel::removeObserver(ControlModelObserver* observer) {
    std::lock_guard lock(m_mutex);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

}  // namespace tw
