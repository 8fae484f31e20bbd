#pragma once

// A label whose text never runs out of it unseen: where it wraps, a word wider than the label (a
// long id, a path) ends in "…", and so does the last line it has room for when it is given less
// height than its lines need; where it does not wrap, a line that is too long does. The tool tip
// then holds all of it. A combo box does the same for its shown choice.

#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QStringList>

class QFontMetrics;

namespace ml::view
{
// The text as shown in nWidth pixels: with bWrap each word wider than that, else each line that is,
// elided at its end.
QString FitText(const QString& strText, const QFontMetrics& metrics, int nWidth, bool bWrap);

class CFittedLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit CFittedLabel(bool bWrap, QWidget* pParent = nullptr);

    void SetFullText(const QString& strText);
    QString FullText() const { return m_strFull; }
    // Shown always; without one, the tool tip is the whole text while it is cut.
    void SetFullToolTip(const QString& strToolTip);
    bool IsElided() const { return text() != m_strFull || m_bSqueezed; }
    // What it shows: when squeezed, the lines drawn, the last one cut; else its text.
    QString ShownText() const;
    // Not wrapping: as wide as the widest of these too, so that its neighbours stay put while its
    // text changes among them.
    void SetWidthFor(const QStringList& listTexts);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;

private:
    void Fit();
    // Wrapping, shorter than its lines: the lines that fit, the last one cut.
    QStringList SqueezedLines() const;

    bool m_bWrap = true;
    bool m_bSqueezed = false;
    QString m_strFull;
    QString m_strToolTip;
    QStringList m_listWidthFor;
};

class CFittedComboBox final : public QComboBox
{
    Q_OBJECT

public:
    explicit CFittedComboBox(QWidget* pParent = nullptr);

    // The current choice as drawn: cut with "…" to the box's text area.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    void UpdateToolTip();
};
} // namespace ml::view
