#include "server/VeskDaemonGUI.h"

#include "server/Logger.h"
#include "ui_VeskDaemonGUI.h"

#include <QCloseEvent>

VeskDaemonGUI::VeskDaemonGUI(Logger &logger, QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::UVeskDaemonGUI>())
{
    m_ui->setupUi(this);
    connect(&logger, &Logger::logged, this, &VeskDaemonGUI::addLog);
}

VeskDaemonGUI::~VeskDaemonGUI() = default;

void VeskDaemonGUI::addLog(const QString &text)
{
    m_ui->messageLog->addItem(text);
    if (m_ui->messageLog->count() > kMaxLines)
        delete m_ui->messageLog->takeItem(0);
    if (m_scrollPending)
        return;
    m_scrollPending = true;
    QMetaObject::invokeMethod(this, &VeskDaemonGUI::scrollToLastLine, Qt::QueuedConnection);
}

void VeskDaemonGUI::scrollToLastLine()
{
    m_scrollPending = false;
    m_ui->messageLog->scrollToBottom();
}

void VeskDaemonGUI::activate()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void VeskDaemonGUI::closeEvent(QCloseEvent *event)
{
    event->accept();
    emit closeRequested();
}
