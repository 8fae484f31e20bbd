/*
 * Shows the selected materials and reports the user's edits as signals; it does not change a
 * material itself. ShowMaterials fills all fields and enables them for exactly one editable
 * material. The flag m_bUpdating marks values set by code, so that they do not go out as edits.
 * The name and roughness last shown are remembered, and CancelEdit returns to them. The preview is
 * kept at its full size and fitted again whenever its label is resized.
 */
#include "CPropertiesPanel.h"

#include "CMaterialModel.h"
#include "FittedLabel.h"

#include <algorithm>

#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace ml::view
{
namespace
{
// A name or id of hundreds of characters without a blank would hold the panel as wide as
// itself: the panel shows its start and end, the tool tip all of it.
QString Shortened(const QString& strText)
{
    // Up to 80 characters pass unchanged. A longer text becomes 39 from the start, an ellipsis and
    // 39 from the end, 79 in all.
    constexpr int kMaxShown = 80;
    return strText.size() <= kMaxShown
               ? strText
               : strText.left(kMaxShown / 2 - 1) + QChar(0x2026) + strText.right(kMaxShown / 2 - 1);
}

QIcon ColorIcon(const QColor& color)
{
    QPixmap pixmap(16, 16);
    // An invalid colour, as of a material that gives none, is shown as a neutral grey.
    pixmap.fill(color.isValid() ? color : QColor(160, 160, 160));
    return QIcon(pixmap);
}
} // namespace

CPropertiesPanel::CPropertiesPanel(QWidget* pParent)
    : QFrame(pParent)
{
    setObjectName(QStringLiteral("properties"));
    // Wide enough for its texts at any DPI: measured in characters, not pixels.
    setMinimumWidth(fontMetrics().averageCharWidth() * 22);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(10, 10, 10, 10);
    pLayout->setSpacing(6);
    m_pTitle = new CFittedLabel(true, this);
    m_pTitle->setObjectName(QStringLiteral("propertiesTitle"));
    m_pTitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont fontTitle = m_pTitle->font();
    fontTitle.setBold(true);
    m_pTitle->setFont(fontTitle);
    pLayout->addWidget(m_pTitle);
    m_pPreview = new QLabel(this);
    m_pPreview->setObjectName(QStringLiteral("largePreview"));
    m_pPreview->setAlignment(Qt::AlignCenter);
    // Given up first when the panel is short: the fields stay.
    m_pPreview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_pPreview->setMinimumHeight(0);
    m_pPreview->hide();
    // The label's room is settled by the layout, so its resize events are watched to fit the
    // picture again.
    m_pPreview->installEventFilter(this);
    pLayout->addWidget(m_pPreview, 1);

    auto* pNameLabel = new QLabel(tr("Name"), this);
    pLayout->addWidget(pNameLabel);
    m_pNameEdit = new QLineEdit(this);
    m_pNameEdit->setAccessibleName(tr("Name"));
    m_pNameEdit->setAccessibleDescription(tr("Return renames the material; Escape puts its name back."));
    m_pNameEdit->setObjectName(QStringLiteral("nameEdit"));
    pNameLabel->setBuddy(m_pNameEdit);
    pLayout->addWidget(m_pNameEdit);
    m_pNameHint = new CFittedLabel(true, this);
    m_pNameHint->setObjectName(QStringLiteral("nameHint"));
    m_pNameHint->hide();
    pLayout->addWidget(m_pNameHint);
    m_pRenameButton = new QPushButton(tr("Rename"), this);
    m_pRenameButton->setObjectName(QStringLiteral("renameButton"));
    pLayout->addWidget(m_pRenameButton);
    pLayout->addSpacing(6);
    m_pColorButton = new QPushButton(tr("Colour..."), this);
    m_pColorButton->setAccessibleName(tr("Colour"));
    m_pColorButton->setAccessibleDescription(tr("Chooses the material's colour."));
    m_pColorButton->setObjectName(QStringLiteral("colorButton"));
    pLayout->addWidget(m_pColorButton);

    // Wrapped rather than cut: "Roughness (not given)" in a narrow panel.
    m_pRoughnessLabel = new CFittedLabel(true, this);
    m_pRoughnessLabel->setObjectName(QStringLiteral("roughnessLabel"));
    m_pRoughnessLabel->SetFullText(tr("Roughness"));
    pLayout->addWidget(m_pRoughnessLabel);
    auto* pRoughRow = new QHBoxLayout();
    pRoughRow->setSpacing(6);
    m_pRoughnessSlider = new QSlider(Qt::Horizontal, this);
    m_pRoughnessSlider->setAccessibleName(tr("Roughness"));
    m_pRoughnessSlider->setAccessibleDescription(tr("From 0, a mirror, to 100, fully matt."));
    m_pRoughnessSlider->setObjectName(QStringLiteral("roughnessSlider"));
    // The slider counts in hundredths of the roughness: 35 stands for 0.35. This matches the two
    // decimals of the field beside it.
    m_pRoughnessSlider->setRange(0, 100);
    pRoughRow->addWidget(m_pRoughnessSlider, 1);
    m_pRoughnessField = new QDoubleSpinBox(this);
    m_pRoughnessField->setAccessibleName(tr("Roughness value"));
    m_pRoughnessField->setAccessibleDescription(tr("From 0 to 1; Return sets it."));
    m_pRoughnessField->setObjectName(QStringLiteral("roughnessField"));
    m_pRoughnessField->setRange(0.0, 1.0);
    m_pRoughnessField->setDecimals(2);
    m_pRoughnessField->setSingleStep(0.05);
    // Applied on Return or when the field is left, not per typed digit.
    m_pRoughnessField->setKeyboardTracking(false);
    pRoughRow->addWidget(m_pRoughnessField);
    pLayout->addLayout(pRoughRow);
    pLayout->addSpacing(6);
    m_pDetails = new CFittedLabel(true, this);
    m_pDetails->setObjectName(QStringLiteral("details"));
    m_pDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pLayout->addWidget(m_pDetails);
    pLayout->addStretch(1);

    // Button and Return send the same request with the text as it stands, even when it is empty or
    // unchanged; the receiver has to judge it.
    connect(m_pRenameButton, &QPushButton::clicked, this, [this]() { emit renameRequested(NameText()); });
    connect(m_pNameEdit, &QLineEdit::returnPressed, this, [this]() { emit renameRequested(NameText()); });
    // textEdited fires for the user's typing but not for setText, so a hint stays when code
    // refreshes the name and goes with the first key pressed.
    connect(m_pNameEdit, &QLineEdit::textEdited, this, [this]() { SetNameHint(QString(), false); });
    connect(m_pColorButton, &QPushButton::clicked, this, &CPropertiesPanel::colorRequested);
    // One update when the user lets go, not one per pixel of the drag.
    connect(m_pRoughnessSlider, &QSlider::sliderReleased, this,
            [this]() { emit roughnessEdited(m_pRoughnessSlider->value() / 100.0); });
    connect(m_pRoughnessSlider, &QSlider::valueChanged, this, [this](int nValue) {
        // The value comes from SetRoughnessShown, which sets the field itself and wants no edit
        // reported.
        if (m_bUpdating)
        {
            return;
        }
        // Keeps the field's own valueChanged from reporting the same step a second time.
        m_bUpdating = true;
        m_pRoughnessField->setValue(nValue / 100.0);
        m_bUpdating = false;
        // Keyboard and wheel steps are edits too.
        if (!m_pRoughnessSlider->isSliderDown())
        {
            emit roughnessEdited(nValue / 100.0);
        }
    });
    connect(m_pRoughnessField, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this](double dValue) {
                if (!m_bUpdating)
                {
                    emit roughnessEdited(dValue);
                }
            });
    // Puts the panel into its state without a selection. It touches nearly all the widgets, so it
    // has to come after they are created.
    ShowMaterial(nullptr, QString(), false);
}

QString CPropertiesPanel::NameText() const
{
    return m_pNameEdit->text();
}

void CPropertiesPanel::FocusName()
{
    m_pNameEdit->setFocus();
    m_pNameEdit->selectAll();
}

void CPropertiesPanel::SetNameText(const QString& strName)
{
    // The new text also becomes the one Escape returns to. It is set even while the field has the
    // focus, unlike in ShowMaterials.
    m_strShownName = strName;
    m_pNameEdit->setText(strName);
}

// Undoes what was typed into the field that has the focus and returns true. False means there was
// nothing to undo, so the caller can give the key another use.
bool CPropertiesPanel::CancelEdit()
{
    if (m_pNameEdit->hasFocus() && m_pNameEdit->isEnabled() && m_pNameEdit->text() != m_strShownName)
    {
        m_pNameEdit->setText(m_strShownName);
        m_pNameEdit->selectAll();
        SetNameHint(QString(), false);
        return true;
    }
    // The texts are compared, not the values: with keyboard tracking off, a typed "0.7" leaves the
    // value at the 0.35 shown before until it is applied.
    if (m_pRoughnessField->hasFocus() && m_pRoughnessField->isEnabled() &&
        m_pRoughnessField->text() != m_pRoughnessField->textFromValue(m_dShownRoughness))
    {
        // A spin box keeps typed text when given the value it already has: moved off and back.
        m_bUpdating = true;
        // The detour goes to the farther end, so it is a real change for any shown value: 0.35
        // goes by way of 1.0, 0.8 by way of 0.0.
        m_pRoughnessField->setValue(m_dShownRoughness > 0.5 ? 0.0 : 1.0);
        m_bUpdating = false;
        SetRoughnessShown(m_dShownRoughness);
        m_pRoughnessField->selectAll();
        return true;
    }
    return false;
}

void CPropertiesPanel::SetPreview(const QPixmap& pixmap)
{
    m_pixmapPreview = pixmap;
    m_pPreview->setAccessibleName(tr("Preview"));
    // A label that was hidden may not have its final size yet. The resize event that follows its
    // layout then runs FitPreview again.
    m_pPreview->setVisible(!pixmap.isNull());
    FitPreview();
}

void CPropertiesPanel::FitPreview()
{
    // Whole, at most as rendered, scaled down to the room the fields leave it.
    const qreal dRatio = m_pixmapPreview.devicePixelRatio();
    // Sizes are compared in logical units: 192 pixels at a ratio of 2 count as 96.
    const QSize sizeLogical = m_pixmapPreview.size() / dRatio;
    // The smallest of the three, so the picture is not enlarged. That preview in a label 70 wide
    // and 200 high gets a side of 70 and is scaled to 140 pixels.
    const int nSide = std::min({sizeLogical.width(), m_pPreview->width(), m_pPreview->height()});
    // No picture or no room: the label is emptied, since scaling to a side of zero gives nothing
    // to show.
    if (m_pixmapPreview.isNull() || nSide <= 0)
    {
        m_pPreview->clear();
        return;
    }
    QPixmap pixmapShown =
        m_pixmapPreview.scaled(QSize(nSide, nSide) * dRatio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Makes the 140 pixels take up 70 units again, sharp on a screen of that ratio.
    pixmapShown.setDevicePixelRatio(dRatio);
    m_pPreview->setPixmap(pixmapShown);
}

bool CPropertiesPanel::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == m_pPreview && pEvent->type() == QEvent::Resize)
    {
        FitPreview();
    }
    // The event is passed on, so the label still handles its own resize.
    return QFrame::eventFilter(pWatched, pEvent);
}

void CPropertiesPanel::SetNameHint(const QString& strText, bool bError)
{
    m_pNameHint->SetFullText(strText);
    m_pNameHint->setProperty("error", bError);
    m_pNameHint->setStyleSheet(bError ? QStringLiteral("color: rgb(200,40,40); font-weight: bold;")
                                      : QString());
    // An empty text hides the hint, so it takes no room in the layout; clearing it and hiding it
    // are one call.
    m_pNameHint->setVisible(!strText.isEmpty());
}

void CPropertiesPanel::SetRoughnessShown(double dRoughness)
{
    // Keeps the exact value, while slider and field show it in hundredths: 0.126 puts the slider
    // at 13.
    m_dShownRoughness = dRoughness;
    // With the flag set, the slider's handler returns before it writes to the field. That is why
    // both are set here, and neither reports an edit.
    m_bUpdating = true;
    m_pRoughnessSlider->setValue(qRound(dRoughness * 100));
    m_pRoughnessField->setValue(dRoughness);
    m_bUpdating = false;
}

void CPropertiesPanel::ShowMaterial(const CMaterialEntry* pEntry, const QString& strLibraryTitle,
                                    bool bEditable)
{
    QVector<const CMaterialEntry*> vecEntries;
    if (pEntry)
    {
        vecEntries << pEntry;
    }
    ShowMaterials(vecEntries, strLibraryTitle, bEditable);
}

void CPropertiesPanel::ShowMaterials(const QVector<const CMaterialEntry*>& vecEntries,
                                     const QString& strLibraryTitle, bool bEditable)
{
    // The first entry speaks for the selection wherever a single value is needed. The pointers are
    // used during this call and not kept.
    const CMaterialEntry* pEntry = vecEntries.isEmpty() ? nullptr : vecEntries.first();
    const int nSelected = vecEntries.size();
    const bool bEdit = pEntry && bEditable && nSelected == 1;
    m_pNameEdit->setEnabled(bEdit);
    m_pRenameButton->setEnabled(bEdit);
    m_pColorButton->setEnabled(bEdit);
    m_pRoughnessSlider->setEnabled(bEdit);
    m_pRoughnessField->setEnabled(bEdit);
    // Removes the "mixed" that an earlier selection may have left; it is set again below if the
    // names differ.
    m_pNameEdit->setPlaceholderText(QString());
    if (!pEntry)
    {
        m_pTitle->SetFullText(tr("No material selected"));
        m_strShownName.clear();
        m_pNameEdit->clear();
        m_pColorButton->setIcon(QIcon());
        m_pRoughnessLabel->SetFullText(tr("Roughness"));
        // Also resets the value that CancelEdit compares with, so nothing of the previous material
        // can come back.
        SetRoughnessShown(kDefaultRoughness);
        m_pDetails->SetFullText(tr("Select a material to see its properties."));
        SetNameHint(QString(), false);
        return;
    }
    // Several selected: what they share, and "mixed" where they differ.
    const auto shared = [&vecEntries](auto fnValue) {
        return std::all_of(vecEntries.cbegin(), vecEntries.cend(), [&](const CMaterialEntry* pOther) {
            return fnValue(pOther) == fnValue(vecEntries.first());
        });
    };
    const auto categoryOf = [](const CMaterialEntry* p) { return p->strCategory; };
    const bool bSameName = shared([](const CMaterialEntry* p) { return p->strName; });
    const bool bSameColor = shared([](const CMaterialEntry* p) { return p->look.color; });
    const bool bSameRoughness = shared([](const CMaterialEntry* p) {
        // Compared as the panel shows it, in hundredths: 0.501 and 0.504 both count as 50. The -1
        // for a roughness not given equals no value from 0 to 100, so given and not given together
        // are mixed.
        return p->look.bHasRoughness ? qRound(p->look.dRoughness * 100) : -1;
    });
    const bool bSameCategory = shared(categoryOf);
    const QString strMixed = tr("mixed");

    m_pTitle->SetFullText(nSelected > 1 ? tr("%n material(s) selected", nullptr, nSelected)
                                        : Shortened(pEntry->strName));
    m_pTitle->SetFullToolTip(pEntry->strName);
    // Updated even when the field below keeps its text, so Escape leads to the current name.
    m_strShownName = bSameName ? pEntry->strName : QString();
    // A refresh while the user types must not overwrite the unfinished name. If the field is no
    // longer editable, the text is replaced regardless of the focus.
    if (!m_pNameEdit->hasFocus() || !bEdit)
    {
        m_pNameEdit->setText(m_strShownName);
        // Shows the start of a name too long for the field; setText leaves the cursor, and so the
        // visible part, at the end.
        m_pNameEdit->setCursorPosition(0);
    }
    if (!bSameName)
    {
        m_pNameEdit->setPlaceholderText(strMixed);
    }
    // Differing colours leave the button without an icon; a shared but invalid colour gets the
    // grey one.
    m_pColorButton->setIcon(bSameColor ? ColorIcon(pEntry->look.color) : QIcon());
    m_pColorButton->setText(bSameColor ? tr("Colour...") : tr("Colour: %1").arg(strMixed));
    // With mixed values the controls stand at the first entry's roughness, and the label below
    // says that it is not common to all.
    SetRoughnessShown(pEntry->look.dRoughness);
    // A material whose JSON is not in yet (a cloud listing) shows no invented value.
    m_pRoughnessLabel->SetFullText(!bSameRoughness              ? tr("Roughness: %1").arg(strMixed)
                                   : pEntry->look.bHasRoughness ? tr("Roughness")
                                                                : tr("Roughness (not given)"));
    QString strDetails = tr("Library: %1").arg(Shortened(strLibraryTitle));
    const QString strCategory = bSameCategory ? categoryOf(pEntry) : strMixed;
    // A category that all share but that is empty gets no line; differing ones get a line with
    // "mixed".
    if (!strCategory.isEmpty())
    {
        strDetails += QLatin1Char('\n') + tr("Category: %1").arg(Shortened(strCategory));
    }
    strDetails += QLatin1Char('\n') + tr("Id: %1").arg(nSelected > 1 ? strMixed : Shortened(pEntry->strId));
    // The line may hold a shortened id, so the tool tip carries it whole.
    m_pDetails->SetFullToolTip(nSelected > 1 ? QString() : pEntry->strId);
    // Depends on bEditable alone: several editable materials have their fields disabled too, but
    // without this note.
    if (!bEditable)
    {
        strDetails += QStringLiteral("\n\n") + tr("Only project materials can be edited.");
    }
    m_pDetails->SetFullText(strDetails);
}
} // namespace ml::view
