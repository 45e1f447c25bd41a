#include "about_dialog.h"

#include "main_window.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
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
    text->setReadOnly(true);
    text->setPlainText(QStringLiteral("本地离线运行：所有处理都在你的电脑上完成，不上传任何文件。\n"
                                      "\n"
                                      "【本版新增】软件窗口版（不用再打开浏览器）\n"
                                      "\n"
                                      "开源组件：Qt 6（LGPL-3.0）、FFmpeg（LGPL 构建，H.264 用 libopenh264/原生 h264）"));
    layout->addWidget(text);

    auto *close_btn = new QPushButton(QStringLiteral("关闭"), this);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close_btn);
}
