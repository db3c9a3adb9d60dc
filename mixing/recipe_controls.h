#pragma once
// The user inputs a recipe offers: checkboxes and sliders, each bound by the
// evaluation context of a mix as a named parameter.

#include <string>

class Control {
public:
    explicit Control(std::wstring paramName) : paramName(std::move(paramName)) {}
    virtual ~Control() = default;
    // 1 checkbox, 2 slider.
    virtual int kind() const = 0;

    std::wstring paramName;
};

class CheckboxControl : public Control {
public:
    CheckboxControl(std::wstring paramName, bool state, std::wstring label)
        : Control(std::move(paramName)), state(state), label(std::move(label)) {}
    int kind() const override { return 1; }

    bool state;
    std::wstring label;
};

// Nothing checks that the value lies between minimum and maximum.
class SliderControl : public Control {
public:
    explicit SliderControl(std::wstring paramName) : Control(std::move(paramName)) {}
    int kind() const override { return 2; }

    std::wstring label;
    std::wstring minLabel;
    std::wstring maxLabel;
    double minimum = 0;
    double maximum = 0;
    double value = 0;
};
