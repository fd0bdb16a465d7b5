#pragma once
// Finding widgets by object name and type. The views' widget classes have no
// meta-object of their own, so Qt's findChild<T> would match any widget by
// name; these check the C++ type too.

#include <QWidget>

#include <vector>

namespace vestrel::test {

template <class T>
T* named(const QObject* parent, const char* name) {
    for (QWidget* widget : parent->findChildren<QWidget*>(QString::fromLatin1(name))) {
        if (auto* typed = dynamic_cast<T*>(widget)) return typed;
    }
    return nullptr;
}

// The shown widgets of a type with that name (hidden ones, on their way out
// after a rebuild, are left out), in creation order.
template <class T>
std::vector<T*> shown(const QObject* parent, const char* name) {
    std::vector<T*> out;
    for (QWidget* widget : parent->findChildren<QWidget*>(QString::fromLatin1(name))) {
        auto* typed = dynamic_cast<T*>(widget);
        if (typed && !widget->isHidden()) out.push_back(typed);
    }
    return out;
}

}  // namespace vestrel::test
