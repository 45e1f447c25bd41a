/*
 * Shows the program's name with its version, a text about it from platform::about_text, and a
 * close button. The constructor does all the work and asks for the text once, so an open dialog
 * keeps the FFmpeg it was given.
 */
#include "about_dialog.h"

#include "main_window.h"
#include "platform/platform.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

AboutDialog::AboutDialog(const std::optional<QString> &ffmpeg, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("关于"));
    setMinimumWidth(520);

    auto *layout = new QVBoxLayout(this);

    // The gap before the version is an ideographic space, unlike the window title's.
    auto *heading = new QLabel(QStringLiteral("岫剪 · 离线视频智能分切\u3000%1").arg(VERSION), this);
    QFont font = heading->font();
    font.setPointSize(14);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);

    auto *text = new QPlainTextEdit(this);
    // Read-only text can still be scrolled, selected and copied.
    text->setReadOnly(true);
    text->setPlainText(platform::about_text(ffmpeg));
    layout->addWidget(text);

    auto *close_btn = new QPushButton(QStringLiteral("关闭"), this);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close_btn);
}
