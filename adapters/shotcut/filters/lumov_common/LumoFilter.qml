// The controls of one Lumo effect in Shotcut's filter panel, built from the effect's parameter
// table: a slider with key frames for every real or integer parameter, a list for a choice, a
// check box for on/off. Values are the effect's own units, stored under the MLT property names of
// the lumov module (a choice as its index, on/off as 0 or 1). This folder has no meta.qml, so
// Shotcut does not list it as a filter.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    id: lumoFilter

    // One entry per parameter the panel shows, in the effect's order (not named "parameters": the
    // key frame buttons reach Shotcut's own object of that name):
    // { property, label, kind: 'real' | 'integer' | 'choice' | 'onoff', minimum, maximum,
    //   defaultValue, choices (the labels of a choice) }.
    property var effectParameters: []

    function isKeyframable(parameter) {
        return parameter.kind === 'real' || parameter.kind === 'integer';
    }

    function keyframableDefaults() {
        return effectParameters.filter(isKeyframable).map(function(parameter) {
            return parameter.defaultValue;
        });
    }

    function setControls() {
        var position = getPosition();
        blockUpdate = true;
        for (var i = 0; i < rows.count; ++i)
            rows.itemAt(i).load(position);
        blockUpdate = false;
        enableControls(isSimpleKeyframesActive());
    }

    function enableControls(enabled) {
        for (var i = 0; i < rows.count; ++i)
            rows.itemAt(i).enableSlider(enabled);
    }

    function updateSimpleKeyframes() {
        setControls();
        for (var i = 0; i < rows.count; ++i) {
            var row = rows.itemAt(i);
            if (row.keyframable)
                updateFilter(row.parameter.property, row.sliderValue(), row.keyframesButton, null);
        }
    }

    keyframableParameters: effectParameters.filter(isKeyframable).map(function(parameter) {
        return parameter.property;
    })
    startValues: keyframableDefaults()
    middleValues: keyframableDefaults()
    endValues: keyframableDefaults()
    width: 420
    height: layout.implicitHeight + 16
    Component.onCompleted: {
        if (filter.isNew) {
            for (var i = 0; i < effectParameters.length; ++i)
                filter.set(effectParameters[i].property, effectParameters[i].defaultValue);
            filter.savePreset(preset.parameters);
        } else {
            // A filter read from a project starts from its stored values, key frames included.
            initializeSimpleKeyframes();
        }
        setControls();
    }

    ColumnLayout {
        id: layout

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8

        RowLayout {
            Label {
                text: qsTr('Preset')
                horizontalAlignment: Text.AlignRight
                Layout.preferredWidth: labelWidth.width + 8
            }

            Shotcut.Preset {
                id: preset

                Layout.fillWidth: true
                parameters: lumoFilter.effectParameters.map(function(parameter) {
                    return parameter.property;
                })
                onBeforePresetLoaded: resetSimpleKeyframes()
                onPresetSelected: {
                    setControls();
                    initializeSimpleKeyframes();
                }
            }

        }

        // The widest label sets the width of the label column.
        TextMetrics {
            id: labelWidth

            text: lumoFilter.effectParameters.reduce(function(widest, parameter) {
                return parameter.label.length > widest.length ? parameter.label : widest;
            }, '')
        }

        Repeater {
            id: rows

            model: lumoFilter.effectParameters

            delegate: RowLayout {
                property var parameter: modelData
                property bool keyframable: lumoFilter.isKeyframable(parameter)
                property alias keyframesButton: keyframesButton

                function sliderValue() {
                    return parameter.kind === 'integer' ? Math.round(slider.value) : slider.value;
                }

                function load(position) {
                    if (keyframable) {
                        slider.value = filter.getDouble(parameter.property, position);
                        keyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(parameter.property) > 0;
                    } else if (parameter.kind === 'choice') {
                        choice.currentIndex = Math.round(filter.getDouble(parameter.property));
                    } else {
                        onOff.checked = filter.getDouble(parameter.property) !== 0;
                    }
                }

                function enableSlider(enabled) {
                    slider.enabled = enabled;
                }

                function set(value) {
                    if (keyframable)
                        slider.value = value;
                    else if (parameter.kind === 'choice')
                        choice.currentIndex = value;
                    else
                        onOff.checked = value !== 0;
                    if (!keyframable)
                        filter.set(parameter.property, value);
                }

                Label {
                    text: parameter.label
                    horizontalAlignment: Text.AlignRight
                    Layout.preferredWidth: labelWidth.width + 8
                }

                Shotcut.SliderSpinner {
                    id: slider

                    visible: keyframable
                    Layout.fillWidth: true
                    minimumValue: keyframable ? parameter.minimum : 0
                    maximumValue: keyframable ? parameter.maximum : 1
                    stepSize: parameter.kind === 'real' ? 0.1 : 1
                    decimals: parameter.kind === 'real' ? 1 : 0
                    onValueChanged: {
                        if (keyframable)
                            updateFilter(parameter.property, sliderValue(), keyframesButton, getPosition());
                    }
                }

                Shotcut.ComboBox {
                    id: choice

                    visible: parameter.kind === 'choice'
                    Layout.fillWidth: true
                    model: parameter.kind === 'choice' ? parameter.choices : []
                    onActivated: filter.set(parameter.property, currentIndex)
                }

                CheckBox {
                    id: onOff

                    visible: parameter.kind === 'onoff'
                    Layout.fillWidth: true
                    onClicked: filter.set(parameter.property, checked ? 1 : 0)
                }

                Shotcut.UndoButton {
                    onClicked: set(parameter.defaultValue)
                }

                Shotcut.KeyframesButton {
                    id: keyframesButton

                    visible: keyframable
                    onToggled: {
                        enableControls(true);
                        toggleKeyframes(checked, parameter.property, sliderValue());
                    }
                }

                // Keeps the rows without key frames as wide as the others.
                Item {
                    visible: !keyframable
                    implicitWidth: keyframesButton.implicitWidth
                }

            }

        }

    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged() {
            setControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }

}
