// A name in a mixer tree (a line's, a control's, a list item's, a target's). Trees repeat
// the same few names over every mixer and device ("Volume", "Master Mute", a model's
// target), so each text is held once per process and a name is one pointer to it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace mmdrv {

class MixerName {
  public:
    MixerName() = default;
    MixerName(std::string_view text);  // NOLINT: a name reads as its text
    MixerName(const std::string& text) : MixerName(std::string_view(text)) {}
    MixerName(const char* text) : MixerName(std::string_view(text)) {}

    const std::string& str() const { return *text_; }
    operator const std::string&() const { return *text_; }
    operator std::string_view() const { return *text_; }
    const char* c_str() const { return text_->c_str(); }
    const char* data() const { return text_->data(); }
    size_t size() const { return text_->size(); }
    bool empty() const { return text_->empty(); }

    // Texts are held once, so equal names share their text.
    friend bool operator==(const MixerName& a, const MixerName& b) { return a.text_ == b.text_; }
    friend bool operator==(const MixerName& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const MixerName& a, const char* b) { return a.str() == b; }
    friend bool operator==(const MixerName& a, const std::string& b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& out, const MixerName& name) {
        return out << name.str();
    }

  private:
    static const std::string empty_text;
    const std::string* text_ = &empty_text;
};

}  // namespace mmdrv
