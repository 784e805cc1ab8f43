// Commands of the application menu ("app:command").
export function handleCommand(cmd, { ws, openCreateDialog }) {
  const name = cmd?.name;
  if (name === 'workspace.create') openCreateDialog();
  else if (name === 'workspace.open') ws.openFromDisk();
  else if (name === 'workspace.open-recent') {
    if (typeof cmd.directory === 'string' && cmd.directory !== '') ws.open(cmd.directory);
  } else if (name === 'workspace.close') {
    if (ws.current) ws.close();
  }
}
